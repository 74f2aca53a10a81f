/*
 * Paints the window skin into an opaque RGB32 image at 1x or 2x and derives the marker images from
 * it. render works in layers: the base shapes are drawn in 1x coordinates through a painter scaled
 * by m_scale, brushed grain is then added straight to the device pixels, and a second painter adds
 * the groove, title and sockets over the grain. cutKey runs last and turns every pixel outside the
 * rounded outline into the key colour. marker reads m_skin, which the constructor fills by calling
 * render, so every marker is cut from the finished, grained and keyed skin.
 */
#include "SkinPainter.h"

#include "BrushNoise.h"
#include "GlyphText.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

using namespace SkinLayout;

namespace
{

// Calm, slightly cool greys; light comes from above.
constexpr QRgb kRim = 0xFF474B52;
constexpr QRgb kFaceTop = 0xFFD0D2D5;
constexpr QRgb kFaceBottom = 0xFFB3B6BA;
constexpr QRgb kStripTop = 0xFFC3C6CA;
constexpr QRgb kStripBottom = 0xFFA7ABB1;
constexpr QRgb kWallTop = 0xFF6E737A;
constexpr QRgb kWallBottom = 0xFF8E9298;
constexpr QRgb kBarTop = 0xFFACB0B5;
constexpr QRgb kBarBottom = 0xFFB4B7BC;
constexpr QRgb kPlateBorder = 0xFF72767D;
constexpr QRgb kColumnTop = 0xFFC9CCD0;
constexpr QRgb kColumnBottom = 0xFFB7BABF;
constexpr QRgb kPlateTop = 0xFFBFC2C7;
constexpr QRgb kPlateBottom = 0xFFA2A6AC;
constexpr QRgb kTitleFace = 0xFFF6F7F9;
constexpr QRgb kTitleShadow = 0xFF2B3347;

// Brightness swing of the brushed grain, in 8-bit levels per unit of noise.
constexpr float kGrainLevels = 2.1f;
constexpr int kGrainStreak = 26;
constexpr quint64 kGrainSeed = 0x5EED2005ull;

// Four shades of one bead: edge is the outer disc drawn first, light, mid and dark are the stops
// of the body's radial shading, and light also tints the bounce and gloss.
struct DotColors {
    QRgb light, mid, dark, edge;
};
constexpr DotColors kRedDot{0xFFFFA294, 0xFFE0392C, 0xFF8E120B, 0xFF5E0905};
constexpr DotColors kBlueDot{0xFFA6CEFF, 0xFF3178E2, 0xFF103A8E, 0xFF0A2360};

// QColor::fromRgb(QRgb) drops the alpha byte of rgb, so values written without one, such as
// 0xFFFFFF or 0, still give the intended colour; only the second argument sets the opacity, e.g.
// rgba(0, 60) is black at 60 of 255.
QColor rgba(QRgb rgb, int alpha = 255)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlpha(alpha);
    return c;
}

QPainterPath rounded(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A rectangle with one radius for its top corners and another for its bottom ones.
QPainterPath roundedTopBottom(const QRectF &r, qreal top, qreal bottom)
{
    // Traced clockwise on screen from the end of the top-left curve; each corner arc sits in a
    // square twice its radius wide. The radii must fit: 2 * top and 2 * bottom no wider than r,
    // top + bottom no taller than r, or the arcs overlap. For the title strip that is 10 and 4 in
    // a 428 x 32 rectangle.
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(r.right(), r.bottom() - bottom);
    path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0,
               -90);
    path.lineTo(r.left() + bottom, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(r.left(), r.top() + top);
    path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

// Only the y positions matter; outside top..bottom the gradient pads with its end colours, so a
// short ramp such as the 5 px inner shadow leaves the rest of the fill clear.
QLinearGradient vertical(qreal top, qreal bottom, const QColor &from, const QColor &to)
{
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

// A channel cut into the face: dark upper wall, soft inner shadow, light catching the lower lip.
void paintRecess(QPainter &p, const QRectF &r, qreal radius)
{
    // The lip fill is one pixel larger all round and is painted first; the wall then covers all
    // but its outer 1 px ring, so only the lower edge, where the gradient turns white, shows as
    // light.
    QLinearGradient lip(0, r.top() - 1, 0, r.bottom() + 1);
    lip.setColorAt(0, rgba(0xFFFFFF, 0));
    lip.setColorAt(0.55, rgba(0xFFFFFF, 0));
    lip.setColorAt(1, rgba(0xFFFFFF, 190));
    p.fillPath(rounded(r.adjusted(-1, -1, 1, 1), radius + 1), lip);
    p.fillPath(rounded(r, radius),
               vertical(r.top(), r.bottom(), rgba(kWallTop), rgba(kWallBottom)));
    // Inset by one pixel with the radius reduced by one, so the floor stays concentric with the
    // wall and the wall shows as an even 1 px ring; the radius must be at least 1.
    const QRectF floor = r.adjusted(1, 1, -1, -1);
    const QPainterPath floorPath = rounded(floor, radius - 1);
    p.fillPath(floorPath, vertical(floor.top(), floor.bottom(), rgba(kBarTop), rgba(kBarBottom)));
    // Dark at the floor's top fading to clear 5 px lower: the inner shadow cast by the upper wall.
    p.fillPath(floorPath, vertical(floor.top(), floor.top() + 5, rgba(0, 60), rgba(0, 0)));
}

// A plate standing on the face: soft shadow below, dark edge, bright top lip.
void paintRaised(QPainter &p, const QRectF &r, qreal radius, QRgb top, QRgb bottom)
{
    // The shadow shape is shifted down by one pixel relative to the plate, so after the plate
    // covers it only its lower edge and sides stay visible.
    p.fillPath(rounded(r.adjusted(-0.5, 0.5, 0.5, 1.5), radius + 0.5), rgba(0, 40));
    p.fillPath(rounded(r, radius), rgba(kPlateBorder));
    const QRectF face = r.adjusted(1, 1, -1, -1);
    const QPainterPath facePath = rounded(face, radius - 1);
    p.fillPath(facePath, vertical(face.top(), face.bottom(), rgba(top), rgba(bottom)));
    // The face minus itself moved down one pixel leaves a band about 1 px tall along the face's
    // top edge, the lit upper lip.
    const QPainterPath lip = facePath.subtracted(rounded(face.translated(0, 1), radius - 1));
    p.fillPath(lip, rgba(0xFFFFFF, 150));
}

// An engraved line: a dark cut with light on its lower side.
void paintGroove(QPainter &p, const QRectF &cut)
{
    // The light line is the cut moved one pixel down, so a cut taller than 1 px has its lower part
    // covered by the light.
    p.fillRect(cut, rgba(0x5C6067, 150));
    p.fillRect(cut.translated(0, 1), rgba(0xFFFFFF, 150));
}

QString fontFile(const char *name)
{
    // Plain concatenation: kFontDir has to end with a slash.
    return QString::fromLatin1(kFontDir) + QLatin1String(name);
}

} // namespace

// m_skin is filled by render() in the initialiser list, which reads m_scale; that works because
// m_scale is declared before m_skin in the class and so is set first.
SkinPainter::SkinPainter(int scale) : m_scale(scale), m_skin(render())
{
}

// Measures the pixel centre against the nearest corner circle; dx and dy are how far the centre
// lies beyond the straight stretch of each edge, zero inside it. With r = 14: pixel 0,0 gives
// 13.5² + 13.5² = 364.5 > 196, key; 3,3 gives 220.5, key; 4,4 gives 180.5, window; 14,0 gives dx =
// 0 and 182.25, window.
bool SkinPainter::isKeyPixel(int x, int y)
{
    const double px = x + 0.5;
    const double py = y + 0.5;
    const double r = kCornerRadius;
    const double dx = std::max({r - px, px - (kWidth - r), 0.0});
    const double dy = std::max({r - py, py - (kHeight - r), 0.0});
    return dx * dx + dy * dy > r * r;
}

QImage SkinPainter::render() const
{
    // No alpha channel: the shape is carried only by the key colour written in cutKey.
    QImage image(kWidth * m_scale, kHeight * m_scale, QImage::Format_RGB32);
    // The rim colour underneath everything keeps the outline's blend free of the key colour.
    image.fill(kRim);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(m_scale, m_scale);
        paintFace(p);
        paintTitleStrip(p);
        paintRecess(p, kStatusBar, kStatusBar.height() / 2.0);
        paintWell(p);
        paintColumn(p);
        paintRecess(p, kInfoBar, kInfoBar.height() / 2.0);
        paintRecess(p, kHintBar, kHintBar.height() / 2.0);
    }
    // Grain sits between the two painting passes, so the title, groove and sockets drawn after it
    // stay smooth.
    applyGrain(image);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(m_scale, m_scale);
        paintDetails(p);
    }
    // Must run last: anything painted after the cut could cover key pixels or blend across the
    // outline.
    cutKey(image);
    return image;
}

void SkinPainter::paintFace(QPainter &p) const
{
    // The face's corners curve a little wider than the cut outline, so the rim stays as heavy
    // on the curve as on the straight edges.
    const QRectF face = QRectF(0, 0, kWidth, kHeight).adjusted(1, 1, -1, -1);
    // The face is one pixel smaller than the image on each side, so the rim colour from the fill
    // below shows as a border around it.
    const QPainterPath outer = rounded(face, kCornerRadius);
    p.fillPath(outer, vertical(0, kHeight, rgba(kFaceTop), rgba(kFaceBottom)));

    // Bevel just inside the rim: bright along the top, a touch of shade along the bottom.
    const QPainterPath ring =
        outer.subtracted(rounded(face.adjusted(1, 1, -1, -1), kCornerRadius - 1));
    // One ramp over the full height lights the ring strongly at the top, fades it down the sides
    // and shades it along the bottom.
    QLinearGradient bevel(0, 0, 0, kHeight);
    bevel.setColorAt(0, rgba(0xFFFFFF, 200));
    bevel.setColorAt(0.08, rgba(0xFFFFFF, 90));
    bevel.setColorAt(0.6, rgba(0xFFFFFF, 40));
    bevel.setColorAt(1, rgba(0, 60));
    p.fillPath(ring, bevel);
}

void SkinPainter::paintTitleStrip(QPainter &p) const
{
    const QRectF strip = kTitleStrip;
    // With the strip's top at 4, topRadius is 14 - 4 = 10, so the strip's top corners follow the
    // window's corner curve; the face inside uses 9 and 3.
    const qreal topRadius = kCornerRadius - strip.top();
    // A white fill one pixel taller underneath, then the semi-opaque border over it, leaves a
    // light line below the strip.
    p.fillPath(roundedTopBottom(strip.adjusted(0, 0, 0, 1), topRadius, 4), rgba(0xFFFFFF, 160));
    p.fillPath(roundedTopBottom(strip, topRadius, 4), rgba(kPlateBorder, 200));
    const QRectF face = strip.adjusted(1, 1, -1, -1);
    const QPainterPath facePath = roundedTopBottom(face, topRadius - 1, 3);
    p.fillPath(facePath, vertical(face.top(), face.bottom(), rgba(kStripTop), rgba(kStripBottom)));
    p.fillPath(facePath.subtracted(roundedTopBottom(face.translated(0, 1), topRadius - 1, 3)),
               rgba(0xFFFFFF, 170));
}

void SkinPainter::paintWell(QPainter &p) const
{
    // Three steps down to the panel: shaded upper/left walls, lit lower/right ones.
    const QRectF well = kWell;
    // Both well steps run their gradients corner to corner, dark at the top left and light at the
    // bottom right, so the upper and left walls read as shaded.
    QLinearGradient outer(well.topLeft(), well.bottomRight());
    outer.setColorAt(0, rgba(0x6F747B));
    outer.setColorAt(0.5, rgba(0x8A8E94));
    outer.setColorAt(1, rgba(0xE8EAEC));
    p.fillPath(rounded(well, 2), outer);
    const QRectF mid = well.adjusted(1, 1, -1, -1);
    QLinearGradient inner(mid.topLeft(), mid.bottomRight());
    inner.setColorAt(0, rgba(0x4D5158));
    inner.setColorAt(0.5, rgba(0x6A6E75));
    inner.setColorAt(1, rgba(0xC3C6CA));
    p.fillRect(mid, inner);
    // A flat grey ring one pixel wide around kPanel; paintPanel in the preview fills kPanel itself
    // and leaves this ring visible.
    p.fillRect(QRectF(kPanel).adjusted(-1, -1, 1, 1), rgba(0x80848A));
}

void SkinPainter::paintColumn(QPainter &p) const
{
    // Order matters: the column plate first, then the sunken category field cut into it, then the
    // command plates on top.
    paintRaised(p, kColumn, 4, kColumnTop, kColumnBottom);
    paintRecess(p, kCategoryField, 4);
    for (const QRect &plate : kCommandPlates)
        paintRaised(p, plate, plate.height() / 2.0, kPlateTop, kPlateBottom);
}

void SkinPainter::applyGrain(QImage &image) const
{
    // Built at device size with the streak length scaled, so streaks span the same 1x distance at
    // 2x; the fixed seed makes every run give the same pixels, which the committed pictures test
    // relies on.
    const BrushNoise noise(image.width(), image.height(), kGrainStreak * m_scale, kGrainSeed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The same rounded offset goes to all three channels, each clamped to 0..255, so grain
            // shifts brightness but not hue; qRgb writes alpha 255.
            const int delta = static_cast<int>(std::lround(noise.at(x, y) * kGrainLevels));
            const QRgb c = line[x];
            line[x] =
                qRgb(std::clamp(qRed(c) + delta, 0, 255), std::clamp(qGreen(c) + delta, 0, 255),
                     std::clamp(qBlue(c) + delta, 0, 255));
        }
    }
}

void SkinPainter::paintDetails(QPainter &p) const
{
    paintTitle(p);
    // A 1 px cut starting 10 px inside each side of the column, x 308 to 418 at y 188, between the
    // Read Phone plate ending at 176 and the Update plate starting at 201.
    paintGroove(p, QRectF(kColumn.left() + 10, kCommandGroove, kColumn.width() - 20, 1));
    // Relies on the three categories being 0, 1 and 2 in enum order.
    for (int i = 0; i < 3; ++i)
        paintSocket(p, socketCentre(static_cast<Category>(i)));
}

void SkinPainter::paintTitle(QPainter &p) const
{
    const GlyphText bold(fontFile("LiberationSans-Bold.ttf"), 16);
    const GlyphText regular(fontFile("LiberationSans-Regular.ttf"), 14);
    const QString name = QString::fromLatin1(kTitle);
    const QString version = QString::fromLatin1(kVersion);
    constexpr qreal tracking = 0.6;
    constexpr qreal gap = 6;
    // The name, the gap and the version are measured as one run so the pair is centred on the
    // strip; left is rounded to a whole pixel so the outlines start on the pixel grid.
    const qreal width = bold.advance(name, tracking) + gap + regular.advance(version, tracking);
    const qreal left = std::round(QRectF(kTitleStrip).center().x() - width / 2);
    const qreal baseline = 26;
    QPainterPath text = bold.path(name, tracking).translated(left, baseline);
    QPainterPath versionText = regular.path(version, tracking)
                                   .translated(left + bold.advance(name, tracking) + gap, baseline);

    // Both shadows go down first, one pixel down and right, so the faces painted after them cover
    // all but their offset edges.
    p.fillPath(text.translated(1, 1), rgba(kTitleShadow, 170));
    p.fillPath(versionText.translated(1, 1), rgba(kTitleShadow, 140));
    p.fillPath(text, rgba(kTitleFace));
    p.fillPath(versionText, rgba(kTitleFace, 225));
}

void SkinPainter::paintSocket(QPainter &p, const QPointF &centre) const
{
    // The lip: shaded where the hole's upper edge hides the light, lit along its lower edge.
    const qreal lipRadius = kSocketRadius + 1;
    // The lip is one pixel wider than the hole and its gradient runs across its bounding square,
    // dark top left to white bottom right; the hole drawn on top leaves only that 1 px ring.
    QLinearGradient lip(centre - QPointF(lipRadius, lipRadius),
                        centre + QPointF(lipRadius, lipRadius));
    lip.setColorAt(0, rgba(0x4A4E55, 200));
    lip.setColorAt(0.5, rgba(0x8C9096, 120));
    lip.setColorAt(1, rgba(0xFFFFFF, 210));
    p.setPen(Qt::NoPen);
    p.setBrush(lip);
    p.drawEllipse(centre, lipRadius, lipRadius);

    // The radial centre sits 1.5 px below the socket centre, so the hole is lightest below its
    // middle and darkest at the rim.
    QRadialGradient hole(centre + QPointF(0, 1.5), kSocketRadius + 1);
    hole.setColorAt(0, rgba(0x5E636B));
    hole.setColorAt(1, rgba(0x2C3036));
    p.setBrush(hole);
    p.drawEllipse(centre, kSocketRadius, kSocketRadius);
    // The brush is reset here; the pen is left as NoPen.
    p.setBrush(Qt::NoBrush);
}

void SkinPainter::paintDot(QPainter &p, Dot dot, const QPointF &centre) const
{
    const DotColors &c = dot == Dot::Red ? kRedDot : kBlueDot;
    p.setPen(Qt::NoPen);
    p.setBrush(rgba(c.edge));
    p.drawEllipse(centre, kDotRadius, kDotRadius);

    // The body is 0.9 px smaller than the edge disc, leaving a thin dark rim.
    const qreal body = kDotRadius - 0.9;
    // Centre and focal point are both up and left of the dot by about 2.5 px; with a radius of 5.6
    // * 1.55 ≈ 8.7 the body's farthest edge, about 8.1 px away, stays just short of the dark stop.
    QRadialGradient shade(centre + QPointF(-1.2, -2.2), body * 1.55, centre + QPointF(-1.2, -2.2));
    shade.setColorAt(0, rgba(c.light));
    shade.setColorAt(0.45, rgba(c.mid));
    shade.setColorAt(1, rgba(c.dark));
    p.setBrush(shade);
    p.drawEllipse(centre, body, body);

    // Light bouncing back into the lower half.
    QRadialGradient bounce(centre + QPointF(0, 3.4), 3.6);
    bounce.setColorAt(0, rgba(c.light, 120));
    bounce.setColorAt(1, rgba(c.light, 0));
    p.setBrush(bounce);
    p.drawEllipse(centre, body, body);

    // The bright gloss of a polished bead.
    const QRectF gloss(centre.x() - 3.6, centre.y() - body + 0.6, 7.2, 4.6);
    p.setBrush(vertical(gloss.top(), gloss.bottom(), rgba(0xFFFFFF, 235), rgba(0xFFFFFF, 30)));
    p.drawEllipse(gloss);
    p.setBrush(Qt::NoBrush);
}

void SkinPainter::cutKey(QImage &image) const
{
    // Pixels outside the image count as key, so the image border is treated as touching the cut;
    // dividing by m_scale makes each 2x2 block share its 1x answer.
    const auto key = [this, &image](int x, int y) {
        return x < 0 || y < 0 || x >= image.width() || y >= image.height() ||
               isKeyPixel(x / m_scale, y / m_scale);
    };
    // The cut is aliased and steps across the antialiased face; darkening the pixels along it
    // keeps the rim unbroken where the steps fall.
    const QColor rim = QColor::fromRgb(kRim);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (key(x, y))
                continue;
            const bool side = key(x - 1, y) || key(x + 1, y) || key(x, y - 1) || key(x, y + 1);
            const bool diagonal =
                key(x - 1, y - 1) || key(x + 1, y - 1) || key(x - 1, y + 1) || key(x + 1, y + 1);
            // Pixels beside the cut take the rim colour fully, those touching it only at a corner
            // move 60 % of the way to it, and the rest stay as painted.
            const qreal weight = side ? 1.0 : diagonal ? 0.6 : 0.0;
            if (weight > 0) {
                const QColor c = QColor::fromRgb(line[x]);
                line[x] = qRgb(qRound(c.red() + (rim.red() - c.red()) * weight),
                               qRound(c.green() + (rim.green() - c.green()) * weight),
                               qRound(c.blue() + (rim.blue() - c.blue()) * weight));
            }
        }
    }
    // Key pixels are written in their own pass; the first pass skipped them, so until here they
    // still held painted colours.
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (isKeyPixel(x / m_scale, y / m_scale))
                line[x] = kKeyColor;
        }
    }
}

QImage SkinPainter::marker(Dot dot, Category category) const
{
    const QRect rect = markerRect(dot, category);
    // Copied in device pixels from the finished skin, so the area around the dot is identical to
    // the skin beneath the marker.
    QImage image = m_skin.copy(rect.x() * m_scale, rect.y() * m_scale, rect.width() * m_scale,
                               rect.height() * m_scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(m_scale, m_scale);
    paintDot(p, dot, QPointF(kMarkerSize / 2.0, kMarkerSize / 2.0));
    return image;
}
