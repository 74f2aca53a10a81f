/*
 * Paints a filled panel framed by one-pixel rings. drawBevel draws each ring in one colour at the
 * top and left and another at the bottom and right, then shrinks the rectangle a pixel per side.
 * paintEvent stacks an optional sunken border, a raised outer bevel and a lowered inner bevel,
 * from the outside in.
 */
#include "ui/Panel.h"

#include <QPainter>

namespace
{

// Lit top-left and shaded bottom-right lines, `width` deep.
void drawBevel(QPainter &p, QRect r, int width, const QColor &light, const QColor &dark)
{
    // A width of zero or less draws nothing.
    for (int i = 0; i < width; ++i) {
        p.setPen(light);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(dark);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

TPanel::TPanel(const Style &style, const QColor &color, QWidget *parent)
    : QWidget(parent), m_style(style), m_color(color)
{
    // The fill below covers every pixel, so Qt need not erase the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QRect r = rect();
    p.fillRect(r, m_color);
    const QColor light = m_color.lighter(150);
    const QColor dark = m_color.darker(160);
    if (m_style.borderEdge > 0) {
        // The sunken edge: outer shadow and inner dark line, the classic client edge.
        drawBevel(p, r, 1, dark, Qt::white);
        if (m_style.borderEdge > 1)
            drawBevel(p, r.adjusted(1, 1, -1, -1), m_style.borderEdge - 1, Qt::black, m_color);
        // Example: borderEdge 2 gives one dark/white ring and one black/panel-colour ring, and the
        // bevels then start 2 pixels in.
        r.adjust(m_style.borderEdge, m_style.borderEdge, -m_style.borderEdge, -m_style.borderEdge);
    }
    drawBevel(p, r, m_style.outerBevel, light, dark);
    r.adjust(m_style.outerBevel, m_style.outerBevel, -m_style.outerBevel, -m_style.outerBevel);
    drawBevel(p, r, m_style.innerBevel, dark, light);
}
