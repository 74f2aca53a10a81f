#pragma once

#include <QPixmap>
#include <QWidget>

// The start-up floor's window: the program's first frame painted by one QPainter in one plain
// widget, from the same layout tables, with no widget per control.
class StartFrame : public QWidget
{
public:
    explicit StartFrame(QWidget *parent = nullptr);

    bool hasSkin() const { return !m_skin.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_skin;
    QString m_intro;
};
