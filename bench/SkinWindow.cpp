/*
 * Paints the skin picture at the origin of a frameless window fixed to its size, then any caption
 * centred on top; a null skin leaves a zero-size window.
 */
#include "bench/SkinWindow.h"

#include "ui/Layout.h"

#include <QPainter>

SkinWindow::SkinWindow(QWidget *parent)
    : QWidget(parent), m_skin(QString::fromLatin1(Layout::kSkinAsset))
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(m_skin.size());
}

void SkinWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_skin);
    if (!m_caption.isEmpty())
        painter.drawText(rect(), Qt::AlignCenter, m_caption);
}
