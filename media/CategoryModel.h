#pragma once

#include "media/CategoryEntry.h"

#include <QAbstractListModel>

// The ordered entries of one category; views show the decoded names. Every change bumps
// the generation, so a selection can tell whether the list moved under it.
class CategoryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const CategoryEntries &entries() const { return m_entries; }
    CategoryEntry at(int row) const { return m_entries[std::size_t(row)]; }
    int count() const { return int(m_entries.size()); }
    quint64 generation() const { return m_generation; }

    void clear();
    void setEntries(CategoryEntries entries);
    void append(CategoryEntry entry);
    // Out-of-range positions remove nothing.
    void removeAt(int row);
    void setSize(int row, std::uint32_t size);
    int indexOfName(const QByteArray &name) const;

signals:
    // Any change at all: entries added, removed, replaced or resized.
    void changed();

private:
    void bump();

    CategoryEntries m_entries;
    quint64 m_generation = 0;
};
