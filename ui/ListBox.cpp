#include "ui/ListBox.h"

#include <QItemSelectionModel>
#include <QStyledItemDelegate>

namespace
{

class FixedHeightDelegate : public QStyledItemDelegate
{
public:
    FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

} // namespace

TListBox::TListBox(int itemHeight, QWidget *parent) : QListView(parent)
{
    setItemDelegate(new FixedHeightDelegate(itemHeight, this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
}

void TListBox::setModel(QAbstractItemModel *model)
{
    QListView::setModel(model);
    // What is highlighted is what a person sees picked, whichever way it got picked: follow
    // the selection itself rather than particular mouse or key events.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit entrySelected(highlightedRow()); });
}

int TListBox::highlightedRow() const
{
    const QModelIndexList rows =
        selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.size() == 1 ? rows.first().row() : -1;
}
