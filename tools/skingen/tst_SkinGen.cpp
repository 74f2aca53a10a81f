/*
 * Qt Test suite for the skin generator. initTestCase builds one SkinPainter per scale, 1 and 2,
 * and every test reads those through painter() instead of drawing again. The tests check the
 * outline's shape and symmetry, the rim along the cut, that 2x keeps the 1x shape, that markers
 * match the skin around the dot and hide the socket, and that the PNGs under SKIN_ASSET_DIR equal
 * what the code draws now.
 */
#include "SkinLayout.h"
#include "SkinPainter.h"

#include <QImage>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

using namespace SkinLayout;

namespace
{

// The spread between the largest and smallest channel: 0 for any grey, larger for stronger colour.
int saturation(QRgb c)
{
    const int hi = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int lo = std::min({qRed(c), qGreen(c), qBlue(c)});
    return hi - lo;
}

bool isKey(QRgb c)
{
    // Only the colour bits are compared, so the alpha byte of a pixel cannot affect the match.
    return (c & 0xFFFFFF) == (kKeyColor & 0xFFFFFF);
}

} // namespace

class tst_SkinGen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shapeIsRoundedRectangle_data();
    void shapeIsRoundedRectangle();
    void outlineHasNoKeyFringe_data();
    void outlineHasNoKeyFringe();
    void doubleSizeKeepsTheShape();
    void markerMatchesSkinAroundTheDot_data();
    void markerMatchesSkinAroundTheDot();
    void eitherMarkerHidesTheSocket_data();
    void eitherMarkerHidesTheSocket();
    void committedPicturesAreCurrent_data();
    void committedPicturesAreCurrent();

private:
    // std::map::at throws for any scale not built in initTestCase.
    const SkinPainter &painter(int scale) const { return *m_painters.at(scale); }
    std::map<int, std::unique_ptr<SkinPainter>> m_painters;
};

void tst_SkinGen::initTestCase()
{
    for (int scale : {1, 2})
        m_painters[scale] = std::make_unique<SkinPainter>(scale);
}

void tst_SkinGen::shapeIsRoundedRectangle_data()
{
    QTest::addColumn<int>("scale");
    QTest::newRow("1x") << 1;
    QTest::newRow("2x") << 2;
}

void tst_SkinGen::shapeIsRoundedRectangle()
{
    QFETCH(int, scale);
    const QImage &skin = painter(scale).skin();
    QCOMPARE(skin.size(), QSize(kWidth, kHeight) * scale);
    QCOMPARE(skin.format(), QImage::Format_RGB32);

    const int w = skin.width();
    const int h = skin.height();
    const int r = kCornerRadius * scale;
    int keyPixels = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool key = isKey(skin.pixel(x, y));
            // Key pixels are allowed only in the four r x r corner squares; the mirror checks
            // below then require each corner to be cut like the others.
            const bool inCorner = (x < r || x >= w - r) && (y < r || y >= h - r);
            if (!inCorner && key)
                QFAIL(qPrintable(
                    QStringLiteral("key colour inside the window at %1,%2").arg(x).arg(y)));
            // The four corners are cut alike.
            QCOMPARE(key, isKey(skin.pixel(w - 1 - x, y)));
            QCOMPARE(key, isKey(skin.pixel(x, h - 1 - y)));
            keyPixels += key;
        }
    }
    QVERIFY(isKey(skin.pixel(0, 0)));
    QVERIFY(!isKey(skin.pixel(r, 0)));
    QVERIFY(!isKey(skin.pixel(0, r)));
    // A quarter circle cut from each corner leaves about (1 - pi/4) r^2 key pixels there.
    const double expected = 4 * (1 - M_PI / 4) * r * r;
    QVERIFY2(std::abs(keyPixels - expected) < 0.1 * expected,
             qPrintable(QString::number(keyPixels)));
}

void tst_SkinGen::outlineHasNoKeyFringe_data()
{
    shapeIsRoundedRectangle_data();
}

void tst_SkinGen::outlineHasNoKeyFringe()
{
    QFETCH(int, scale);
    const QImage &skin = painter(scale).skin();
    // Every window pixel touching the cut is the grey rim, never a blend towards the key colour.
    for (int y = 0; y < skin.height(); ++y) {
        for (int x = 0; x < skin.width(); ++x) {
            const QRgb c = skin.pixel(x, y);
            if (isKey(c))
                continue;
            // Pixels on the image border count as touching the cut, as in cutKey.
            bool touchesKey = x == 0 || y == 0 || x == skin.width() - 1 || y == skin.height() - 1;
            for (int dy = -1; dy <= 1 && !touchesKey; ++dy) {
                for (int dx = -1; dx <= 1 && !touchesKey; ++dx) {
                    const QPoint n(x + dx, y + dy);
                    touchesKey = skin.valid(n) && isKey(skin.pixel(n));
                }
            }
            if (!touchesKey)
                continue;
            // An edge pixel must be a dark, nearly neutral grey: channel spread at most 16 and
            // grey level below 0xA0.
            QVERIFY2(saturation(c) <= 16 && qGray(c) < 0xA0,
                     qPrintable(QStringLiteral("edge pixel %1,%2 is #%3")
                                    .arg(x)
                                    .arg(y)
                                    .arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
        }
    }
}

void tst_SkinGen::doubleSizeKeepsTheShape()
{
    const QImage &small = painter(1).skin();
    const QImage &large = painter(2).skin();
    for (int y = 0; y < large.height(); ++y) {
        for (int x = 0; x < large.width(); ++x) {
            // Each 2x pixel is compared with the 1x pixel it covers, found by halving both
            // coordinates.
            if (isKey(large.pixel(x, y)) != isKey(small.pixel(x / 2, y / 2)))
                QFAIL(qPrintable(QStringLiteral("shapes differ at 2x pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void tst_SkinGen::markerMatchesSkinAroundTheDot_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<Dot>("dot");
    QTest::addColumn<Category>("category");
    for (int scale : {1, 2}) {
        for (Dot dot : {Dot::Red, Dot::Blue}) {
            for (int i = 0; i < 3; ++i) {
                QTest::addRow("%dx %s %s", scale, dot == Dot::Red ? "red" : "blue",
                              kCategoryNames[i])
                    << scale << dot << static_cast<Category>(i);
            }
        }
    }
}

void tst_SkinGen::markerMatchesSkinAroundTheDot()
{
    QFETCH(int, scale);
    QFETCH(Dot, dot);
    QFETCH(Category, category);
    const SkinPainter &p = painter(scale);
    const QImage marker = p.marker(dot, category);
    const QRect rect = markerRect(dot, category);
    QCOMPARE(marker.size(), QSize(kMarkerSize, kMarkerSize) * scale);

    const double centre = kMarkerSize * scale / 2.0;
    // Only pixels farther than the dot's radius plus one from the centre must match exactly; at 1x
    // centre and limit are both 7.5, so just the corners of the 15 x 15 square are checked.
    const double clear = (kDotRadius + 1) * scale;
    for (int y = 0; y < marker.height(); ++y) {
        for (int x = 0; x < marker.width(); ++x) {
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (d < clear)
                continue;
            const QRgb under = p.skin().pixel(rect.x() * scale + x, rect.y() * scale + y);
            if (marker.pixel(x, y) != under)
                QFAIL(qPrintable(
                    QStringLiteral("marker pixel %1,%2 differs from the skin").arg(x).arg(y)));
        }
    }
    // The centre pixel, index 7 at 1x and 15 at 2x, must lean clearly towards the dot's own
    // colour, by more than 60 levels.
    const QRgb middle = marker.pixel(marker.width() / 2, marker.height() / 2);
    if (dot == Dot::Red)
        QVERIFY(qRed(middle) > qBlue(middle) + 60);
    else
        QVERIFY(qBlue(middle) > qRed(middle) + 60);
}

void tst_SkinGen::eitherMarkerHidesTheSocket_data()
{
    markerMatchesSkinAroundTheDot_data();
}

void tst_SkinGen::eitherMarkerHidesTheSocket()
{
    QFETCH(int, scale);
    QFETCH(Dot, dot);
    QFETCH(Category, category);
    const QImage marker = painter(scale).marker(dot, category);
    const QRect rect = markerRect(dot, category);
    // The socket centre in the marker's own device pixels; it lies 0.5 px above the centre of a
    // red square and 0.5 px below that of a blue one.
    const QPointF socket = (socketCentre(category) - QPointF(rect.topLeft())) * scale;
    // No dark grey of the hole may show past the dot, whichever of the two rectangles it sits
    // in; the dot's own colours are saturated or, in its highlight, light.
    for (int y = 0; y < marker.height(); ++y) {
        for (int x = 0; x < marker.width(); ++x) {
            const double d = std::hypot(x + 0.5 - socket.x(), y + 0.5 - socket.y());
            const QRgb c = marker.pixel(x, y);
            if (d <= kSocketRadius * scale)
                QVERIFY2(saturation(c) > 40 || qGray(c) > 0x90,
                         qPrintable(QStringLiteral("hole shows at %1,%2").arg(x).arg(y)));
        }
    }
}

void tst_SkinGen::committedPicturesAreCurrent_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("name");
    // Blue video, for example, is 1 * 3 + 2 = 5 and decodes back as 5 / 3 = 1 and 5 % 3 = 2.
    QTest::addColumn<int>("marker"); // -1 for the skin, else dot * 3 + category
    for (int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
        QTest::newRow(qPrintable(QLatin1String("skin") + suffix))
            << scale << QStringLiteral("skin") + suffix << -1;
        for (int dot = 0; dot < 2; ++dot) {
            for (int i = 0; i < 3; ++i) {
                const QString name = QLatin1String(dot == 0 ? "marker_red_" : "marker_blue_") +
                                     QLatin1String(kCategoryNames[i]) + suffix;
                QTest::newRow(qPrintable(name)) << scale << name << dot * 3 + i;
            }
        }
    }
}

void tst_SkinGen::committedPicturesAreCurrent()
{
    QFETCH(int, scale);
    QFETCH(QString, name);
    QFETCH(int, marker);
    QImage committed(QStringLiteral(SKIN_ASSET_DIR "/") + name);
    QVERIFY2(!committed.isNull(), qPrintable(name));
    // The loader takes the ratio from the "@2x" name; the drawing keeps plain pixels.
    committed.setDevicePixelRatio(1);
    const SkinPainter &p = painter(scale);
    const QImage drawn =
        marker < 0 ? p.skin()
                   : p.marker(static_cast<Dot>(marker / 3), static_cast<Category>(marker % 3));
    // A mismatch means the generator changed and the pictures were not drawn again.
    QCOMPARE(committed.convertToFormat(QImage::Format_RGB32), drawn);
}

QTEST_MAIN(tst_SkinGen)
#include "tst_SkinGen.moc"
