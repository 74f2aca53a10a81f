#include "ui/ListBox.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyledItemDelegate>
#include <QUrl>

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
    // Files dropped from a file manager are uploaded; the list itself moves nothing.
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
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

QRect TListBox::visualRect(const QModelIndex &index) const
{
    // Qt's accessible rows judge whether they are showing by their place alone, so the rows of
    // a hidden list would read as showing wherever they overlap the list on view.
    if (!isVisible())
        return {};
    return QListView::visualRect(index);
}

QStringList TListBox::localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        // Folders and anything not on this machine are not something the phone can hold.
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

bool TListBox::takes(const QMimeData *mime) const
{
    // Only the list on view takes files: it is the category they go to.
    return isVisible() && !m_refusing && !localFiles(mime).isEmpty();
}

void TListBox::dragEnterEvent(QDragEnterEvent *event)
{
    if (takes(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
    if (m_refusing && isVisible() && !localFiles(event->mimeData()).isEmpty())
        emit filesRefused();
}

void TListBox::dragMoveEvent(QDragMoveEvent *event)
{
    if (takes(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TListBox::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void TListBox::dropEvent(QDropEvent *event)
{
    if (!takes(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(localFiles(event->mimeData()));
}

void TListBox::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() != QContextMenuEvent::Mouse) {
        askMenuForHighlighted();
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    // The row the menu acts on is the one a person sees picked, and Delete's selection too.
    if (highlightedRow() != index.row())
        setCurrentIndex(index);
    event->accept();
    emit rowMenuAsked(index.row(), event->globalPos());
}

void TListBox::keyPressEvent(QKeyEvent *event)
{
    // Some window systems turn the Menu key into a context menu event of their own, which opens
    // the menu before the key arrives here; the key then goes to the open menu instead.
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if ((menuKey || shiftF10) && !QApplication::activePopupWidget()) {
        askMenuForHighlighted();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void TListBox::askMenuForHighlighted()
{
    const int row = highlightedRow();
    if (row < 0)
        return;
    const QModelIndex index = model()->index(row, 0);
    scrollTo(index);
    emit rowMenuAsked(row, viewport()->mapToGlobal(visualRect(index).bottomLeft()));
}
