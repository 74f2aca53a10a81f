/*
 * Builds a frameless window of the program's size with one uniform-row list view at the names
 * list's place, and one string model per category, all owned by the window. read() asks the
 * library for the count and the records, sorts each entry's decoded name into its category's list
 * and hands the lists to the models, then shows the view; clear() empties the models and hides the
 * view again.
 */
#include "bench/ListingFloor.h"

#include "media/PhoneListing.h"
#include "phone/ListingEntry.h"
#include "p2kapi/include/P2kApi.h"
#include "phone/PhoneText.h"
#include "ui/Layout.h"

#include <QListView>
#include <QStringListModel>
#include <cstdlib>
#include <memory>

namespace
{

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

} // namespace

ListingFloor::ListingFloor()
{
    using namespace Layout;
    m_window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_window.setFixedSize(kWindow.width, kWindow.height);
    m_view = new QListView(&m_window);
    m_view->setUniformItemSizes(true);
    m_view->setGeometry(kPanel1.left + kPanel1Edge + kNamesList.left,
                        kPanel1.top + kPanel1Edge + kNamesList.top, kNamesList.width,
                        kNamesList.height);
    for (auto &model : m_models)
        model = new QStringListModel(&m_window);
    // Only the first category's model is ever attached to the view; the others are filled but not
    // shown.
    m_view->setModel(m_models[0]);
    m_view->hide();
}

void ListingFloor::clear()
{
    m_view->hide();
    for (QStringListModel *model : m_models)
        model->setStringList({});
}

void ListingFloor::read()
{
    const int count = File_Count();
    std::unique_ptr<unsigned char, FreeDeleter> records(
        static_cast<unsigned char *>(std::calloc(std::size_t(count) + 1, ListingEntry::kSize)));
    File_List(records.get(), count);

    std::array<QStringList, kCategoryCount> names;
    for (int i = 0; i < count; ++i) {
        const ListingEntry entry(records.get() + std::size_t(i) * ListingEntry::kSize);
        const std::size_t length = entry.pathLength();
        const auto category = PhoneListing::categoryOf(entry.pathData(), length);
        // Entries whose path falls in no category are left out of every list.
        if (!category)
            continue;
        const std::size_t folder = categoryInfo(*category).folder.size();
        // The name is the path after the category folder's length, e.g. a 20-byte path under a
        // 12-byte folder decodes 8 bytes.
        names[std::size_t(*category)].append(
            PhoneText::decode(entry.pathData() + folder, int(length - folder)));
    }
    // The raw records are freed before the models take the names.
    records.reset();
    for (std::size_t i = 0; i < kCategoryCount; ++i)
        m_models[i]->setStringList(std::move(names[i]));
    m_view->show();
}
