/*
 * Exercises TXPLabel, a painted caption whose shadow is drawn Offset pixels right of and below the
 * face. Most tests put one label on a Scene, a solid host widget, grab it and judge the pixels.
 * inkBox finds where the face or shadow colour landed, and referenceText draws the expected
 * caption by hand for an exact image comparison. EventCounter watches events on one object, which
 * lets the tests see paints, mouse moves, hover and shortcuts that raise no signal. The remaining
 * tests cover auto-sizing, properties, the accessible name, mouse signals and Alt accelerators.
 */
#include "ui/XPLabel.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace
{

// Three colours used nowhere else, so any kFace or kShadow pixel can only come from the label's
// face or shadow.
const QColor kHostColor(0, 128, 0);
const QColor kFace(255, 0, 0);
const QColor kShadow(0, 0, 255);
constexpr QPoint kLabelPos{20, 20};
constexpr QSize kHostSize{260, 120};

// Aliased glyphs, so every drawn pixel has exactly the pen colour.
QFont testFont()
{
    // The label gets this font through the host, and referenceText and the metrics use it too, so
    // the comparisons agree whatever face the name resolves to.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Counts events of the given types reaching one object.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *target, std::initializer_list<QEvent::Type> types)
        : m_types(types), m_target(target)
    {
        // The filter stays for as long as the counter lives; Qt drops it when the counter is
        // destroyed.
        target->installEventFilter(this);
    }
    int count = 0;
    QList<QPoint> movePositions;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_target && m_types.contains(event->type())) {
            ++count;
            // Positions are in the watched object's own coordinates.
            if (event->type() == QEvent::MouseMove)
                movePositions.append(static_cast<QMouseEvent *>(event)->position().toPoint());
        }
        // Never consumes the event, so counting changes nothing about delivery.
        return false;
    }

private:
    QList<QEvent::Type> m_types;
    QObject *m_target;
};

// A solid surface carrying one label, the way the main window carries its captions.
struct Scene {
    QWidget host;
    TXPLabel *label;

    // The label is a child of host and is deleted with it. The font is set before the label
    // exists, so the label inherits testFont.
    Scene()
    {
        host.resize(kHostSize);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, kHostColor);
        host.setPalette(palette);
        host.setFont(testFont());
        label = new TXPLabel(&host);
        label->move(kLabelPos);
        label->setForegroundColor(kFace);
        label->setBackgroundColor(kShadow);
    }

    // An auto-sized label fits its caption while painting, so the first paint settles its size.
    QImage render()
    {
        host.grab();
        // Converted so that pixelColor compares against opaque colours, in the same format as
        // hostOnly().
        return host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The union of one-pixel rects of that colour, or a null rect when the colour is absent: pixels at
// (3,4) and (7,5) give QRect(3,4,5,2).
QRect inkBox(const QImage &image, const QColor &color)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// What the host looks like when nothing of the label is drawn.
QImage hostOnly()
{
    QImage image(kHostSize, QImage::Format_RGB32);
    image.fill(kHostColor);
    return image;
}

// The caption drawn by hand at the label's place, with the given flags.
QImage referenceText(const QString &text, int flags, QSize labelSize)
{
    // Only the face is drawn, so the label it is compared with must have a transparent shadow.
    QImage image = hostOnly();
    QPainter painter(&image);
    painter.setFont(testFont());
    painter.setPen(kFace);
    painter.drawText(QRect(kLabelPos, labelSize), flags, text);
    return image;
}

} // namespace

class tst_XPLabel : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void fromBgr_data();
    void fromBgr();
    void placement_data();
    void placement();
    void bothColoursWithZeroOffsetShowOnlyTheFace();
    void backgroundShowsThrough();
    void autoSizeFollowsCaption_data();
    void autoSizeFollowsCaption();
    void autoSizeWaitsForPaint();
    void autoSizeOffKeepsSize();
    void emptyCaptionDrawsNothing();
    void lineBreaks_data();
    void lineBreaks();
    void doubledAmpersandShowsOne();
    void singleAmpersandUnderlines();
    void disabledPaintsLikeEnabled();
    void repaintOnlyOnChange_data();
    void repaintOnlyOnChange();
    void accessibleName_data();
    void accessibleName();
    void clicks();
    void mouseStaysCapturedWhileHeld();
    void doubleClick();
    void enterAndLeaveFollowTopmostLabel();
    void acceleratorIsTakenAndNothingElse_data();
    void acceleratorIsTakenAndNothingElse();
    void acceleratorFollowsCaptionChange();
};

void tst_XPLabel::defaults()
{
    QWidget parent;
    // A parent font unlike testFont, to show that the label's font comes from its parent.
    QFont parentFont(QStringLiteral("DejaVu Serif"));
    parentFont.setPixelSize(17);
    parent.setFont(parentFont);
    TXPLabel label(&parent);

    QCOMPARE(label.AutoSize(), true);
    QCOMPARE(label.Caption(), QString());
    QCOMPARE(label.CaptionAlignment(), TXPLabel::caLeft);
    QCOMPARE(label.ForegroundColor(), QColor(255, 255, 255));
    QCOMPARE(label.BackgroundColor(), QColor(0x10, 0x1C, 0x88));
    QCOMPARE(label.Offset(), 1);
    // 47 by 14 before any paint, since auto size fits the caption only while painting.
    QCOMPARE(label.size(), QSize(47, 14));
    QCOMPARE(label.font(), parentFont);
    QCOMPARE(label.focusPolicy(), Qt::NoFocus);
    QVERIFY(!label.autoFillBackground());
    // A plain child widget, with no native window of its own.
    QVERIFY(!label.testAttribute(Qt::WA_NativeWindow));
}

void tst_XPLabel::fromBgr_data()
{
    QTest::addColumn<quint32>("bgr");
    QTest::addColumn<QColor>("color");
    // The low byte is red, the next green and the third blue: 0x00881C10 gives red 0x10, green
    // 0x1C and blue 0x88, the default shadow colour.
    QTest::newRow("shadow default") << 0x00881C10u << QColor(0x10, 0x1C, 0x88);
    QTest::newRow("red only") << 0x000000FFu << QColor(255, 0, 0);
    QTest::newRow("blue only") << 0x00FF0000u << QColor(0, 0, 255);
    // The top byte 0xFF is dropped; the remaining 0x804000 gives blue 0x80 and green 0x40.
    QTest::newRow("high byte ignored") << 0xFF804000u << QColor(0x00, 0x40, 0x80);
}

void tst_XPLabel::fromBgr()
{
    QFETCH(quint32, bgr);
    QFETCH(QColor, color);
    QCOMPARE(TXPLabel::fromBgr(bgr), color);
}

void tst_XPLabel::placement_data()
{
    QTest::addColumn<TXPLabel::TCaptionAlignment>("alignment");
    QTest::addColumn<int>("offset");
    // faceDx is how far the face moves compared with offset 0. The shadow columns give where the
    // shadow starts relative to that unshifted face.
    QTest::addColumn<int>("faceDx");
    // Shadow shift from the unshifted position; a range because centring half a pixel rounds.
    QTest::addColumn<int>("shadowDxMin");
    QTest::addColumn<int>("shadowDxMax");

    for (int offset : {-3, 0, 1, 3, 4}) {
        const QByteArray o = QByteArray::number(offset);
        // Left: the face stays put and the shadow moves the full offset.
        QTest::newRow("left " + o) << TXPLabel::caLeft << offset << 0 << offset << offset;
        // Right: the face moves back by the offset, so the shadow ends up where the face was.
        QTest::newRow("right " + o) << TXPLabel::caRight << offset << -offset << 0 << 0;
        // Floor and ceiling of offset/2, written out because C++ division truncates toward zero:
        // offset 3 gives 1 and 2, and offset -3 gives -2 and -1.
        const int lo = offset < 0 ? (offset - 1) / 2 : offset / 2;
        const int hi = offset < 0 ? offset / 2 : (offset + 1) / 2;
        // Centre: the face moves back by half the offset, truncated. Offset 3 moves it by -1 with
        // the shadow at +1 or +2, and offset -3 moves it by +1 with the shadow at -2 or -1.
        QTest::newRow("center " + o) << TXPLabel::caCenter << offset << -(offset / 2) << lo << hi;
    }
}

void tst_XPLabel::placement()
{
    QFETCH(TXPLabel::TCaptionAlignment, alignment);
    QFETCH(int, offset);
    QFETCH(int, faceDx);
    QFETCH(int, shadowDxMin);
    QFETCH(int, shadowDxMax);

    // Spaces and lower case keep the ink clear of the label's edges for every shift tried.
    const QString caption = QStringLiteral("  oxo  ");
    // A fresh Scene for each render, so nothing from an earlier render carries over.
    const auto render = [&](int off, const QColor &face, const QColor &shadow) {
        Scene scene;
        scene.label->setAutoSize(false);
        scene.label->resize(120, 30);
        scene.label->setCaption(caption);
        scene.label->setCaptionAlignment(alignment);
        scene.label->setOffset(off);
        scene.label->setForegroundColor(face);
        scene.label->setBackgroundColor(shadow);
        return scene.render();
    };

    // The face alone at offset 0, with an invisible shadow: the reference position for every
    // shift.
    const QRect base = inkBox(render(0, kFace, Qt::transparent), kFace);
    QVERIFY(!base.isEmpty());
    // The ink lies inside the label, so clipping hides none of the shifts measured below.
    QVERIFY(QRect(kLabelPos, QSize(120, 30)).contains(base));

    const QRect face = inkBox(render(offset, kFace, Qt::transparent), kFace);
    QCOMPARE(face, base.translated(faceDx, 0));

    const QRect shadow = inkBox(render(offset, Qt::transparent, kShadow), kShadow);
    // A half-pixel start may rasterise one column narrower or wider.
    const bool halfPixel = alignment == TXPLabel::caCenter && offset % 2 != 0;
    QCOMPARE(shadow.height(), base.height());
    QVERIFY(qAbs(shadow.width() - base.width()) <= (halfPixel ? 1 : 0));
    // Vertically there is no rounding: the shadow lies exactly offset rows below, whatever the
    // alignment.
    QCOMPARE(shadow.top(), base.top() + offset);
    QVERIFY2(
        shadow.left() >= base.left() + shadowDxMin && shadow.left() <= base.left() + shadowDxMax,
        qPrintable(
            QStringLiteral("shadow at %1, unshifted at %2").arg(shadow.left()).arg(base.left())));

    // Apart from half pixels, the shadow lies Offset right of the face.
    if (!halfPixel)
        QCOMPARE(shadow.left() - face.left(), offset);
}

void tst_XPLabel::bothColoursWithZeroOffsetShowOnlyTheFace()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("Audio"));
    scene.label->setOffset(0);
    // At offset 0 the face and shadow coincide, and the test requires the face to cover every
    // shadow pixel.
    const QImage image = scene.render();
    QVERIFY(!inkBox(image, kFace).isEmpty());
    QVERIFY(inkBox(image, kShadow).isEmpty());

    // With a real offset both show: the shadow right of and below the face.
    scene.label->setOffset(1);
    const QImage shifted = scene.render();
    const QRect face = inkBox(shifted, kFace);
    const QRect shadow = inkBox(shifted, kShadow);
    // With offset 1 the shadow reaches one column and one row beyond the face.
    QCOMPARE(shadow.right(), face.right() + 1);
    QCOMPARE(shadow.bottom(), face.bottom() + 1);
}

void tst_XPLabel::backgroundShowsThrough()
{
    Scene scene;
    // A sibling below the label: its colour must show through the label's empty parts.
    auto *below = new QWidget(&scene.host);
    below->setAutoFillBackground(true);
    QPalette palette = below->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    below->setPalette(palette);
    below->setGeometry(QRect(kLabelPos, QSize(100, 40)));
    scene.label->raise();
    scene.label->setAutoSize(false);
    scene.label->resize(100, 40);
    scene.label->setCaption(QStringLiteral("x"));

    const QImage image = scene.render();
    // The first point lies inside the label away from the 'x', and the second is the label's last
    // pixel; both show the sibling because the label fills nothing. The third point, just past
    // both widgets, shows the host.
    QCOMPARE(image.pixelColor(kLabelPos + QPoint(90, 30)), QColor(Qt::yellow));
    QCOMPARE(image.pixelColor(kLabelPos + QPoint(99, 39)), QColor(Qt::yellow));
    QCOMPARE(image.pixelColor(kLabelPos + QPoint(101, 41)), kHostColor);
}

void tst_XPLabel::autoSizeFollowsCaption_data()
{
    QTest::addColumn<QSize>("startSize");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("offset");

    // Each row checks that the fitted size is the caption's text size plus the offset in both
    // directions; for example, "Close" with offset 4 is its text size plus (4, 4).
    QTest::newRow("grows both ways") << QSize(10, 5) << QStringLiteral("Read Phone\nUpdate") << 1;
    QTest::newRow("shrinks both ways") << QSize(200, 80) << QStringLiteral("Close") << 1;
    QTest::newRow("bigger offset") << QSize(47, 14) << QStringLiteral("Close") << 4;
    // The marker '&' takes no width, because TextShowMnemonic measures "Open".
    QTest::newRow("ampersand not counted") << QSize(47, 14) << QStringLiteral("&Open") << 1;
    QTest::newRow("carriage return breaks") << QSize(47, 14) << QStringLiteral("ab\rcdefgh") << 2;
}

void tst_XPLabel::autoSizeFollowsCaption()
{
    QFETCH(QSize, startSize);
    QFETCH(QString, caption);
    QFETCH(int, offset);

    Scene scene;
    scene.label->resize(startSize);
    scene.label->setOffset(offset);
    scene.label->setCaption(caption);
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));

    QString lines = caption;
    // The expected size treats '\r' as a line break, as the label does.
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QSize text = QFontMetrics(testFont()).size(Qt::TextShowMnemonic, lines);
    // QTRY, because the label resizes itself during a paint that comes after show.
    QTRY_COMPARE(scene.label->size(), text + QSize(offset, offset));

    // The fitted label clips nothing: the shadow is whole, as on an ample label.
    const QRect fitted = inkBox(scene.render(), kShadow);
    scene.label->setAutoSize(false);
    scene.label->resize(240, 90);
    // The same shadow box appears on a large fixed label, so fitting cut nothing off the bottom or
    // the right.
    QCOMPARE(inkBox(scene.render(), kShadow), fitted);
}

void tst_XPLabel::autoSizeWaitsForPaint()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("A much longer caption"));
    // Setting the caption on its own leaves the default size.
    QCOMPARE(scene.label->size(), QSize(47, 14));

    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    QTRY_VERIFY(scene.label->width() > 47);
}

void tst_XPLabel::autoSizeOffKeepsSize()
{
    Scene scene;
    scene.label->setAutoSize(false);
    scene.label->setCaption(QStringLiteral("A much longer caption"));
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    // Paints and pending events have run, yet the size stays at the default.
    scene.render();
    QCoreApplication::processEvents();
    QCOMPARE(scene.label->size(), QSize(47, 14));
    // Clipped to the label: nothing beyond its right edge.
    QVERIFY(inkBox(scene.render(), kFace).right() < kLabelPos.x() + 47);
}

void tst_XPLabel::emptyCaptionDrawsNothing()
{
    Scene scene;
    scene.label->setAutoSize(false);
    scene.label->resize(100, 30);
    // With default colours and an empty caption, not one pixel differs from the bare host.
    QCOMPARE(scene.render(), hostOnly());
}

void tst_XPLabel::lineBreaks_data()
{
    QTest::addColumn<QString>("caption");
    QTest::newRow("line feed") << QStringLiteral("ab\ncd");
    QTest::newRow("carriage return") << QStringLiteral("ab\rcd");
    // "\r\n" counts as one break, not two, because the image must equal the two-line reference.
    QTest::newRow("both") << QStringLiteral("ab\r\ncd");
}

void tst_XPLabel::lineBreaks()
{
    QFETCH(QString, caption);
    Scene scene;
    scene.label->setAutoSize(false);
    scene.label->resize(100, 40);
    // A transparent shadow, so only the face is drawn, just as referenceText draws it.
    scene.label->setBackgroundColor(Qt::transparent);
    scene.label->setCaption(caption);

    const QImage expected =
        referenceText(QStringLiteral("ab\ncd"), Qt::AlignLeft | Qt::AlignTop, QSize(100, 40));
    QCOMPARE(scene.render(), expected);
    // Makes sure the reference really has two lines, so the equality cannot hold with the break
    // ignored.
    QVERIFY(inkBox(expected, kFace).height() > QFontMetrics(testFont()).height());
}

void tst_XPLabel::doubledAmpersandShowsOne()
{
    Scene scene;
    scene.label->setAutoSize(false);
    scene.label->resize(100, 20);
    scene.label->setBackgroundColor(Qt::transparent);
    scene.label->setCaption(QStringLiteral("A&&B"));
    // The reference draws without mnemonic flags, so its "A&B" is literal text.
    QCOMPARE(scene.render(),
             referenceText(QStringLiteral("A&B"), Qt::AlignLeft | Qt::AlignTop, QSize(100, 20)));
}

void tst_XPLabel::singleAmpersandUnderlines()
{
    Scene scene;
    scene.label->setAutoSize(false);
    scene.label->resize(100, 20);
    scene.label->setBackgroundColor(Qt::transparent);
    scene.label->setCaption(QStringLiteral("x&Hi"));
    const QImage image = scene.render();
    const QImage plain =
        referenceText(QStringLiteral("xHi"), Qt::AlignLeft | Qt::AlignTop, QSize(100, 20));

    // Same glyphs, plus an underline in the face colour under the H only.
    const QFontMetrics metrics(testFont());
    // The H begins after the advance of the x, because the '&' takes no width.
    const int hLeft = kLabelPos.x() + metrics.horizontalAdvance(QLatin1Char('x'));
    const int hRight = hLeft + metrics.horizontalAdvance(QLatin1Char('H'));
    const int baseline = kLabelPos.y() + metrics.ascent();
    int underlinePixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Only pixels that differ from the plain reference are checked. Each must be
            // face-coloured, lie within the H's span with one pixel of slack on the left, and sit
            // at or below the baseline.
            if (image.pixelColor(x, y) == plain.pixelColor(x, y))
                continue;
            QCOMPARE(image.pixelColor(x, y), kFace);
            QVERIFY(x >= hLeft - 1 && x <= hRight);
            QVERIFY(y >= baseline);
            ++underlinePixels;
        }
    }
    QVERIFY(underlinePixels > 0);
}

void tst_XPLabel::disabledPaintsLikeEnabled()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("Picture"));
    const QImage enabled = scene.render();
    scene.label->setEnabled(false);
    // Disabling keeps the same colours, with no greyed look.
    QCOMPARE(scene.render(), enabled);
}

void tst_XPLabel::repaintOnlyOnChange_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("other");

    // Each value differs from the label's state at that point: AutoSize on, caption "Video files",
    // left alignment, offset 1, and the Scene's colours.
    QTest::newRow("AutoSize") << QByteArray("AutoSize") << QVariant(false);
    QTest::newRow("Caption") << QByteArray("Caption") << QVariant(QStringLiteral("Other"));
    QTest::newRow("CaptionAlignment")
        << QByteArray("CaptionAlignment") << QVariant::fromValue(TXPLabel::caCenter);
    QTest::newRow("ForegroundColor") << QByteArray("ForegroundColor") << QVariant(QColor(Qt::cyan));
    QTest::newRow("BackgroundColor") << QByteArray("BackgroundColor") << QVariant(QColor(Qt::cyan));
    QTest::newRow("Offset") << QByteArray("Offset") << QVariant(2);
}

void tst_XPLabel::repaintOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, other);

    Scene scene;
    scene.label->setCaption(QStringLiteral("Video files"));
    // A neighbour repainted after each change: once it has painted, any label repaint has too.
    auto *sentinel = new QWidget(&scene.host);
    sentinel->setGeometry(200, 80, 20, 20);
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    EventCounter labelPaints(scene.label, {QEvent::Paint});
    EventCounter sentinelPaints(sentinel, {QEvent::Paint});
    // Let the label reach its fitted size first.
    QTRY_VERIFY(scene.label->width() != 47);
    sentinel->update();
    QTRY_VERIFY(sentinelPaints.count > 0);

    // The current value is read back, so setting it again changes nothing.
    const QVariant current = scene.label->property(property);
    QVERIFY(current.isValid());
    // Reset just before the unchanged set, so paints from showing and fitting are not counted.
    labelPaints.count = 0;
    sentinelPaints.count = 0;
    // True because the name is a declared property; the value is the same, so no paint may follow.
    QVERIFY(scene.label->setProperty(property, current));
    sentinel->update();
    QTRY_VERIFY(sentinelPaints.count > 0);
    QCOMPARE(labelPaints.count, 0);
    QCOMPARE(scene.label->property(property), current);

    // A different value must be stored and must bring a paint.
    QVERIFY(scene.label->setProperty(property, other));
    QCOMPARE(scene.label->property(property), other);
    QTRY_VERIFY(labelPaints.count > 0);
}

void tst_XPLabel::accessibleName_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Free Memory:") << QStringLiteral("Free Memory:");
    // The name drops the marker '&', turns "&&" into one '&' and turns '\r' into '\n'.
    QTest::newRow("accelerator") << QStringLiteral("&Open") << QStringLiteral("Open");
    QTest::newRow("ampersand") << QStringLiteral("Load && Go") << QStringLiteral("Load & Go");
    QTest::newRow("lines") << QStringLiteral("a\rb") << QStringLiteral("a\nb");
}

void tst_XPLabel::accessibleName()
{
    QFETCH(QString, caption);
    QFETCH(QString, name);
    TXPLabel label;
    label.setCaption(caption);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&label);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void tst_XPLabel::clicks()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("Update"));
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    QSignalSpy clicked(scene.label, &TXPLabel::clicked);
    // In the label's own coordinates, since these events go straight to it.
    const QPoint inside(3, 3);
    // Ten pixels beyond the label's bottom-right corner.
    const QPoint outside = scene.label->rect().bottomRight() + QPoint(10, 10);

    QTest::mouseClick(scene.label, Qt::LeftButton, {}, inside);
    QCOMPARE(clicked.count(), 1);
    // The signal carries the label itself.
    QCOMPARE(clicked.at(0).at(0).value<TXPLabel *>(), scene.label);

    // Released away from the label: no click.
    QTest::mousePress(scene.label, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(scene.label, Qt::LeftButton, {}, outside);
    QCOMPARE(clicked.count(), 1);

    // Other buttons make no click.
    QTest::mouseClick(scene.label, Qt::RightButton, {}, inside);
    QCOMPARE(clicked.count(), 1);
}

void tst_XPLabel::mouseStaysCapturedWhileHeld()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("Update"));
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    // Events go through the window, so Qt's own routing decides which widget receives them.
    QWindow *window = scene.host.windowHandle();
    QSignalSpy clicked(scene.label, &TXPLabel::clicked);
    EventCounter labelMouse(scene.label, {QEvent::MouseMove, QEvent::MouseButtonRelease});
    EventCounter hostMouse(&scene.host, {QEvent::MouseButtonPress, QEvent::MouseButtonRelease});

    const QPoint inside = kLabelPos + QPoint(3, 3);
    // Near the host's far corner, well away from the label.
    const QPoint away(kHostSize.width() - 5, kHostSize.height() - 5);
    QTest::mouseMove(window, inside);
    QTest::mousePress(window, Qt::LeftButton, {}, inside);
    QTest::mouseMove(window, away);
    QTest::mouseMove(window, inside + QPoint(1, 0));
    // Pressed and released over the label with a trip off it in between; the test expects exactly
    // one click.
    QTest::mouseRelease(window, Qt::LeftButton, {}, inside + QPoint(1, 0));

    QCOMPARE(clicked.count(), 1);
    // The move away from the label still reaches it, in its own coordinates: (255,115) minus
    // (20,20) is (235,95).
    QVERIFY(labelMouse.movePositions.contains(away - kLabelPos));
    // The host sees neither the press nor the release; both stay with the label.
    QCOMPARE(hostMouse.count, 0);
}

void tst_XPLabel::doubleClick()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("Close"));
    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    QWindow *window = scene.host.windowHandle();
    QSignalSpy clicked(scene.label, &TXPLabel::clicked);
    QSignalSpy doubleClicked(scene.label, &TXPLabel::doubleClicked);

    const QPoint inside = kLabelPos + QPoint(3, 3);
    QTest::mouseDClick(window, Qt::LeftButton, {}, inside);
    // The first click counts as a click; the second press is the double click only.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(doubleClicked.count(), 1);
    // Like clicked, it carries the label.
    QCOMPARE(doubleClicked.at(0).at(0).value<TXPLabel *>(), scene.label);
}

void tst_XPLabel::enterAndLeaveFollowTopmostLabel()
{
    Scene scene;
    TXPLabel *first = scene.label;
    first->setObjectName(QStringLiteral("first"));
    first->setAutoSize(false);
    // The first label spans x 20 to 79 and the second 60 to 119; created later, the second lies on
    // top where they overlap.
    first->setGeometry(20, 20, 60, 20);
    auto *second = new TXPLabel(&scene.host);
    second->setObjectName(QStringLiteral("second"));
    second->setAutoSize(false);
    second->setGeometry(60, 20, 60, 20); // over the right third of the first

    QStringList log;
    for (TXPLabel *label : {first, second}) {
        connect(label, &TXPLabel::mouseEnter, this,
                [&log](TXPLabel *sender) { log << "enter " + sender->objectName(); });
        connect(label, &TXPLabel::mouseLeave, this,
                [&log](TXPLabel *sender) { log << "leave " + sender->objectName(); });
    }
    EventCounter hostHover(&scene.host, {QEvent::Enter, QEvent::Leave});

    scene.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scene.host));
    QWindow *window = scene.host.windowHandle();
    QTest::mouseMove(window, QPoint(5, 5));
    // Taken once the pointer is already in the host at (5,5), so only later hover events on the
    // host would count.
    const int hostHoverBefore = hostHover.count;

    QTest::mouseMove(window, QPoint(30, 30));  // first only
    QTest::mouseMove(window, QPoint(70, 30));  // both: the second lies on top
    QTest::mouseMove(window, QPoint(100, 30)); // second only
    QTest::mouseMove(window, QPoint(150, 30)); // neither

    // At 30 the first label is entered. At 70 the second, lying on top, takes the pointer, so the
    // first is left and the second entered. At 100 nothing changes, and at 150 the second is left.
    const QStringList expected{"enter first", "leave first", "enter second", "leave second"};
    QCOMPARE(log, expected);
    // The notices stay with the labels.
    QCOMPARE(hostHover.count, hostHoverBefore);
}

void tst_XPLabel::acceleratorIsTakenAndNothingElse_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("taken");

    // The key matches regardless of case, and only the last single '&' marks a letter; "&&" is a
    // literal ampersand.
    QTest::newRow("marked letter") << QStringLiteral("Sa&ve") << int(Qt::Key_V) << true;
    QTest::newRow("lower case mark") << QStringLiteral("&open") << int(Qt::Key_O) << true;
    QTest::newRow("other letter") << QStringLiteral("Sa&ve") << int(Qt::Key_S) << false;
    QTest::newRow("last mark counts") << QStringLiteral("&a&b") << int(Qt::Key_B) << true;
    QTest::newRow("earlier mark does not") << QStringLiteral("&a&b") << int(Qt::Key_A) << false;
    QTest::newRow("doubled is no mark") << QStringLiteral("A&&B") << int(Qt::Key_B) << false;
    QTest::newRow("no mark") << QStringLiteral("Audio") << int(Qt::Key_A) << false;
}

void tst_XPLabel::acceleratorIsTakenAndNothingElse()
{
    QFETCH(QString, caption);
    QFETCH(int, key);
    QFETCH(bool, taken);

    Scene scene;
    auto *edit = new QLineEdit(&scene.host);
    edit->setGeometry(20, 80, 100, 24);
    scene.label->setCaption(caption);
    scene.host.show();
    scene.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&scene.host));
    edit->setFocus();
    // Focus is on the edit, so a key the label leaves alone lands there.
    QCOMPARE(QApplication::focusWidget(), edit);

    QSignalSpy clicked(scene.label, &TXPLabel::clicked);
    EventCounter shortcuts(scene.label, {QEvent::Shortcut});
    // Alt and the letter are typed into the focused edit, as a person would type them.
    QTest::keyClick(edit, Qt::Key(key), Qt::AltModifier);

    // A taken key reaches the label as one Shortcut event, yet it neither clicks nor moves focus.
    QCOMPARE(shortcuts.count, taken ? 1 : 0);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(QApplication::focusWidget(), edit);
    // A taken key goes no further; any other goes on as usual, here into the line edit.
    QCOMPARE(edit->text().isEmpty(), taken);
}

void tst_XPLabel::acceleratorFollowsCaptionChange()
{
    Scene scene;
    scene.label->setCaption(QStringLiteral("&Open"));
    scene.host.show();
    scene.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&scene.host));
    EventCounter shortcuts(scene.label, {QEvent::Shortcut});

    scene.label->setCaption(QStringLiteral("&Delete"));
    // The old accelerator is gone once the caption changes.
    QTest::keyClick(&scene.host, Qt::Key_O, Qt::AltModifier);
    QCOMPARE(shortcuts.count, 0);
    QTest::keyClick(&scene.host, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(shortcuts.count, 1);

    // An empty caption leaves no accelerator at all.
    scene.label->setCaption(QString());
    QTest::keyClick(&scene.host, Qt::Key_D, Qt::AltModifier);
    QCOMPARE(shortcuts.count, 1);
}

QTEST_MAIN(tst_XPLabel)
#include "tst_XPLabel.moc"
