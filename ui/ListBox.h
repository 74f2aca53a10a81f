#pragma once

#include <QListView>

// A names list: fixed item height, so even a huge listing lays out at once.
class TListBox : public QListView
{
    Q_OBJECT

public:
    TListBox(int itemHeight, QWidget *parent = nullptr);

signals:
    // The user picked a row, with the mouse or by moving the selection with the keyboard.
    // Rows the view moves to on its own, as when the model changes, are not reported.
    void entrySelected(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
