#pragma once

#include "media/Categories.h"

#include <QWidget>
#include <array>

class QListView;
class QStringListModel;

// The least a Read Phone can do: the same library calls, the same names decoded into string
// models, one bare list view of uniform rows shown in a plain window of the program's size.
class ListingFloor
{
public:
    ListingFloor();

    QWidget *window() { return &m_window; }
    QListView *view() const { return m_view; }

    // Back to an empty, hidden list; not part of a measured read.
    void clear();
    void read();

private:
    QWidget m_window;
    QListView *m_view;
    std::array<QStringListModel *, kCategoryCount> m_models{};
};
