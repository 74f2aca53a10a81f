#pragma once

#include <QListView>

// A names list: fixed item height, so even a huge listing lays out at once.
class TListBox : public QListView
{
    Q_OBJECT

public:
    TListBox(int itemHeight, QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    // The highlighted row, or -1 when none is.
    int highlightedRow() const;

signals:
    // The highlighted row changed, however it happened (mouse, drag, keyboard, a cleared
    // highlight); -1 when no row is highlighted any more.
    void entrySelected(int row);
};
