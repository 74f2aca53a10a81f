/*
 * Serves one category's entries to Qt views as a flat list, decoding a phone name only when its
 * row is asked for. Each change sends Qt's reset, insert or remove notices around it, then bump
 * raises the generation and emits changed.
 */
#include "media/CategoryModel.h"

#include "phone/PhoneText.h"

int CategoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant CategoryModel::data(const QModelIndex &index, int role) const
{
    // Rows past count and roles other than display get an empty value.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count())
        return {};
    // Decoded on demand: a view asks only for the rows it paints.
    const QByteArrayView name = m_entries.nameView(std::size_t(index.row()));
    return PhoneText::decodeName(name.data(), int(name.size()));
}

void CategoryModel::clear()
{
    if (m_entries.empty())
        return;
    // An already empty model returns early, so clearing it twice signals no change.
    setEntries({});
}

void CategoryModel::setEntries(CategoryEntries entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    bump();
}

void CategoryModel::append(CategoryEntry entry)
{
    const int row = count();
    beginInsertRows(QModelIndex(), row, row);
    m_entries.push_back(entry);
    endInsertRows();
    bump();
}

void CategoryModel::removeAt(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_entries.erase(std::size_t(row));
    endRemoveRows();
    bump();
}

void CategoryModel::setSize(int row, std::uint32_t size)
{
    if (row < 0 || row >= count())
        return;
    m_entries.setSize(std::size_t(row), size);
    // The name is what views show, and it did not change, so no dataChanged.
    bump();
}

void CategoryModel::bump()
{
    ++m_generation;
    emit changed();
}

int CategoryModel::indexOfName(const QByteArray &name) const
{
    // Compares the phone's raw bytes, not decoded names, and returns the first match, or -1, which
    // removeAt ignores.
    for (int row = 0; row < count(); ++row)
        if (m_entries.nameView(std::size_t(row)) == name)
            return row;
    return -1;
}
