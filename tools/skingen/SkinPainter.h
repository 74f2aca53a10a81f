#pragma once

#include "SkinLayout.h"

#include <QImage>

class QPainter;
class QPointF;

// Draws the skin at 1x or natively at 2x, and cuts the markers out of it with the dot painted in,
// so a marker's grey square matches the skin under it pixel for pixel.
class SkinPainter
{
public:
    explicit SkinPainter(int scale);

    int scale() const { return m_scale; }
    const QImage &skin() const { return m_skin; }
    QImage marker(SkinLayout::Dot dot, SkinLayout::Category category) const;

    // Whether a 1x pixel lies outside the window's rounded outline; 2x uses the same answer for
    // each 2x2 block, so both sizes give the window one shape.
    static bool isKeyPixel(int x, int y);

private:
    QImage render() const;
    void paintFace(QPainter &p) const;
    void paintTitleStrip(QPainter &p) const;
    void paintWell(QPainter &p) const;
    void paintColumn(QPainter &p) const;
    void applyGrain(QImage &image) const;
    void paintDetails(QPainter &p) const;
    void paintTitle(QPainter &p) const;
    void paintSocket(QPainter &p, const QPointF &centre) const;
    void paintDot(QPainter &p, SkinLayout::Dot dot, const QPointF &centre) const;
    void cutKey(QImage &image) const;

    int m_scale;
    QImage m_skin;
};
