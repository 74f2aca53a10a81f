#include "ui/Image.h"

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent)
{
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

void TImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    const QSizeF size = m_picture.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2),
                       m_picture);
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    emit mouseDown(event);
}
