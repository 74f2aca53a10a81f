#pragma once

#include <QPainterPath>
#include <QRawFont>
#include <QString>

// Text as outlines from a font file, so the rendering does not depend on the system's font
// configuration or hinting.
class GlyphText
{
public:
    GlyphText(const QString &fontFile, qreal pixelSize);

    bool isValid() const { return m_font.isValid(); }
    // Baseline at y = 0, starting at x = 0.
    QPainterPath path(const QString &text, qreal letterSpacing = 0) const;
    qreal advance(const QString &text, qreal letterSpacing = 0) const;
    qreal capHeight() const { return m_font.capHeight(); }

private:
    QRawFont m_font;
};
