#pragma once

#include <QListView>
#include <QStringList>

class QMimeData;

// A names list: fixed item height, so even a huge listing lays out at once.
class TListBox : public QListView
{
    Q_OBJECT

public:
    TListBox(int itemHeight, QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // The highlighted row, or -1 when none is.
    int highlightedRow() const;

    // While refusing, no drag of files is taken, and one that comes says so.
    void setRefusingFiles(bool on) { m_refusing = on; }

    // The local files a drag carries; empty when it carries anything else as well.
    static QStringList localFiles(const QMimeData *mime);

    // No place on screen while the list is not on view.
    QRect visualRect(const QModelIndex &index) const override;

signals:
    // The highlighted row changed, however it happened (mouse, drag, keyboard, a cleared
    // highlight); -1 when no row is highlighted any more.
    void entrySelected(int row);
    // Local files were dropped onto the list while it was on view.
    void filesDropped(const QStringList &paths);
    // Local files were dragged over the list while it refused them.
    void filesRefused();
    // The row's menu is asked for, to open at `at` (global): a right-click on a row, which
    // highlights it first, or the Menu key or Shift+F10 on the highlighted row.
    void rowMenuAsked(int row, const QPoint &at);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Whether a drag of this data is taken here; the cursor shows refusal otherwise.
    bool takes(const QMimeData *mime) const;
    // The menu for the highlighted row, asked for from the keyboard.
    void askMenuForHighlighted();

    bool m_refusing = false;
};
