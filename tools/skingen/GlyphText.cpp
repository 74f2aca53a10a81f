/*
 * Lays out a string in a font loaded from a file at a fixed pixel size, using kerned design-metric
 * advances plus a constant letter spacing; path() gives the outline and advance() gives the width
 * of the same layout.
 */
#include "GlyphText.h"

#include <QList>

GlyphText::GlyphText(const QString &fontFile, qreal pixelSize)
    : m_font(fontFile, pixelSize, QFont::PreferNoHinting)
{
}

QPainterPath GlyphText::path(const QString &text, qreal letterSpacing) const
{
    const QList<quint32> glyphs = m_font.glyphIndexesForString(text);
    const QList<QPointF> advances = m_font.advancesForGlyphIndexes(
        glyphs, QRawFont::KernedAdvances | QRawFont::UseDesignMetrics);
    QPainterPath result;
    QPointF pen(0, 0);
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        result.addPath(m_font.pathForGlyph(glyphs[i]).translated(pen));
        pen += advances[i] + QPointF(letterSpacing, 0);
    }
    return result;
}

qreal GlyphText::advance(const QString &text, qreal letterSpacing) const
{
    const QList<quint32> glyphs = m_font.glyphIndexesForString(text);
    const QList<QPointF> advances = m_font.advancesForGlyphIndexes(
        glyphs, QRawFont::KernedAdvances | QRawFont::UseDesignMetrics);
    qreal width = 0;
    for (const QPointF &a : advances)
        width += a.x() + letterSpacing;
    // The loop adds the spacing after every glyph, so the trailing one is taken off. For example,
    // advances 10 and 12 with spacing 2 give 26 - 2 = 24, and an empty string gives 0.
    return glyphs.isEmpty() ? 0 : width - letterSpacing;
}
