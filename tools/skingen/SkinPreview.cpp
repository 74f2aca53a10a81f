/*
 * Builds a preview picture from a SkinPainter's skin: a red marker over Audio and a blue one over
 * Picture, then the list panel and a fixed table of captions. The markers are placed while the
 * painter is still unscaled, because they are already device-sized images; only then is the
 * painter scaled so the panel and captions use 1x coordinates.
 */
#include "SkinPreview.h"

#include "GlyphText.h"
#include "SkinPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cmath>

using namespace SkinLayout;

namespace
{

enum class Align { Left, Centre };

// One sample caption: its box in 1x coordinates, bold font size, face and shadow colours and
// horizontal placement.
struct Caption {
    QRect rect;
    const char *text;
    int pixelSize;
    QRgb face;
    QRgb shadow; // 0: drawn without a shadow
    Align align;
};

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kDarkBlue = 0xFF101C88;

constexpr std::array<Caption, 13> kCaptions{{
    {QRect(16, 44, 85, 19), "Connected", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(110, 44, 163, 19), "Free Memory:  123 kb", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(276, 44, 145, 19), "Phone Model: PM-1", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(304, 86, 117, 19), "Audio", 16, kWhite, kDarkBlue, Align::Centre},
    {QRect(306, 108, 117, 21), "Picture", 16, kWhite, kDarkBlue, Align::Centre},
    {QRect(304, 130, 113, 21), "Video", 16, kWhite, kDarkBlue, Align::Centre},
    {QRect(318, 158, 87, 17), "Read Phone", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(334, 202, 52, 17), "Update", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(340, 228, 41, 17), "Close", 13, kWhite, kDarkBlue, Align::Left},
    {QRect(14, 274, 145, 14), "Flex: DEMO_FLEX_01", 12, kGrey, kBlack, Align::Left},
    {QRect(158, 274, 175, 14), "Version: R1.00.00_DEMO", 12, kGrey, kBlack, Align::Left},
    {QRect(334, 274, 83, 14), "Files: 12", 12, kGrey, 0, Align::Left},
    {QRect(14, 322, 405, 21), "Drop files on the list to send them to the phone", 13, kGrey, kBlack,
     Align::Centre},
}};

// The font is loaded from its file for each caption. The baseline centres the cap height in the
// box: for a box at top 44 and 19 tall it is round(44 + (19 + capHeight) / 2). Left alignment uses
// the box edge as is; centring rounds to a whole pixel.
void paintCaption(QPainter &p, const Caption &c)
{
    const GlyphText font(QString::fromLatin1(kFontDir) + QLatin1String("LiberationSans-Bold.ttf"),
                         c.pixelSize);
    const QString text = QString::fromLatin1(c.text);
    const qreal width = font.advance(text);
    const qreal x = c.align == Align::Left
                        ? c.rect.left()
                        : std::round(c.rect.left() + (c.rect.width() - width) / 2);
    const qreal baseline = std::round(c.rect.top() + (c.rect.height() + font.capHeight()) / 2);
    const QPainterPath path = font.path(text).translated(x, baseline);
    // Only a literal 0 turns the shadow off; kBlack keeps its alpha byte and so is non-zero and
    // still drawn.
    if (c.shadow != 0)
        p.fillPath(path.translated(1, 1), QColor::fromRgb(c.shadow));
    p.fillPath(path, QColor::fromRgb(c.face));
}

// The list panel is the program's own opaque grey box with a sunken edge.
void paintPanel(QPainter &p)
{
    const QRectF panel = kPanel;
    p.fillRect(panel, QColor(0xC0, 0xC0, 0xC0));
    p.fillRect(QRectF(panel.left(), panel.top(), panel.width(), 1), QColor(0x80, 0x80, 0x80));
    p.fillRect(QRectF(panel.left(), panel.top(), 1, panel.height()), QColor(0x80, 0x80, 0x80));
    // QRectF's bottom() and right() are top + height and left + width, 261 and 293 here, so the
    // white lines fall just outside the panel, on the grey ring that paintWell leaves around it.
    p.fillRect(QRectF(panel.left(), panel.bottom(), panel.width(), 1), Qt::white);
    p.fillRect(QRectF(panel.right(), panel.top(), 1, panel.height()), Qt::white);
}

} // namespace

QImage renderSkinPreview(const SkinPainter &skin)
{
    const int scale = skin.scale();
    // A separate copy, so painting over it leaves the SkinPainter's skin untouched.
    QImage image = skin.skin().copy();
    QPainter p(&image);
    const auto markerAt = [&](Dot dot, Category category) {
        const QRect r = markerRect(dot, category);
        // Drawn while the painter is unscaled, so the 1x position is multiplied by scale here.
        p.drawImage(r.topLeft() * scale, skin.marker(dot, category));
    };
    markerAt(Dot::Red, Category::Audio);
    markerAt(Dot::Blue, Category::Picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    paintPanel(p);
    for (const Caption &c : kCaptions)
        paintCaption(p, c);
    return image;
}
