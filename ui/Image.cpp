/*
 * Shows one pixmap centred in the widget, taking a @2x file on high-density screens and optionally
 * making a key colour transparent. loadAsset sets the picture and its device pixel ratio, cutOut
 * rewrites its pixels but keeps that ratio, and paintEvent centres it by its device-independent
 * size. Presses are passed on as mouseDown.
 */
#include "ui/Image.h"

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    // Qt need not clear the area before paintEvent; a null picture leaves it unpainted.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImage::loadAsset(const QString &path)
{
    QString chosen = path;
    qreal ratio = 1;
    if (qApp && qApp->devicePixelRatio() > 1) {
        QString hiDpi = path;
        hiDpi.insert(hiDpi.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
        if (QFile::exists(hiDpi)) {
            chosen = hiDpi;
            ratio = 2;
        }
    }
    m_picture = QPixmap(chosen);
    m_picture.setDevicePixelRatio(ratio);
    update();
}

void TImage::cutOut(const QColor &key)
{
    // Premultiplied: a scaled drawing blends the edge with nothing, never with the key.
    QImage image = m_picture.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb keyRgb = key.rgb();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Exact matches only: key.rgb() is fully opaque, so only opaque pixels of exactly the key
        // colour become transparent.
        std::replace(line, line + image.width(), keyRgb, QRgb(0));
    }
    const qreal ratio = m_picture.devicePixelRatio();
    m_picture = QPixmap::fromImage(image);
    m_picture.setDevicePixelRatio(ratio);
    update();
}

void TImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    const QSizeF size = m_picture.deviceIndependentSize();
    // A 100-pixel-wide box with a 60-wide picture draws it from x = 20; a larger picture gets a
    // negative offset and is cropped evenly on both sides.
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       m_picture);
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    emit mouseDown(event);
}
