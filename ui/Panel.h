#pragma once

#include <QWidget>

// A flat panel with bevels, drawn the classic way: an optional sunken border edge, then a
// raised outer and an optional lowered inner bevel inside it.
class TPanel : public QWidget
{
    Q_OBJECT

public:
    struct Style {
        int borderEdge = 0; // sunken edge width; children sit inside it
        int outerBevel = 0; // raised
        int innerBevel = 0; // lowered
    };

    TPanel(const Style &style, const QColor &color, QWidget *parent = nullptr);

    int borderEdge() const { return m_style.borderEdge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    QColor m_color;
};
