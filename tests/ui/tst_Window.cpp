/*
 * Tests the main window TOne with Qt Test against the FakePhone library double. init resets
 * FakePhone and shows a fresh window before every test, and cleanup destroys it afterwards, so no
 * state carries from one test to the next. Tests drive the window by calling its poll, summary and
 * click handlers directly, or by sending mouse and key events. They then check label captions,
 * widget visibility, the category models and the library calls FakePhone records. Each data-driven
 * test pairs a _data method that fills QTest rows with a body that fetches those rows column by
 * column.
 */
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/IconHide.h"
#include "ui/Image.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/Panel.h"
#include "ui/XPLabel.h"

#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

namespace
{

// Shortens the many caption comparisons below to one call that returns the label's Caption().
QString caption(const TXPLabel *label)
{
    return label->Caption();
}

// Collects the object names of direct widget children in QObject::children() order, which is the
// order they were added. Unnamed children, non-widget objects and Qt's own "qt_"-prefixed helpers
// are skipped, so only the named controls are compared.
QStringList namedChildren(const QWidget *parent)
{
    QStringList names;
    for (QObject *child : parent->children())
        if (child->isWidgetType() && !child->objectName().isEmpty() &&
            !child->objectName().startsWith(QLatin1String("qt_")))
            names << child->objectName();
    return names;
}

} // namespace

// WindowFixture supplies the window pointer w and showWindow(), which init uses to build a window
// before each test.
class tst_Window : public QObject, public WindowFixture
{
    Q_OBJECT

    void fillPhone()
    {
        // readPhoneFillsTheCategories expects one audio, two picture and one video entry from
        // these six files. So the file in the audio subfolder and the one under system end up in
        // no list.
        FakePhone::addFile("/a/mobile/audio/ring.mp3", 100, 1);
        FakePhone::addFile("/a/mobile/audio/vavr/rec.amr", 5);
        FakePhone::addFile("/a/mobile/picture/one.gif", 10);
        FakePhone::addFile("/a/mobile/picture/\xC9\xEE\xEB\xEA\xE0.png", 11); // "Йолка"
        FakePhone::addFile("/a/mobile/video/clip.3gp", 20);
        FakePhone::addFile("/a/mobile/system/cfg.bin", 1);
    }

private slots:
    void init()
    {
        FakePhone::reset(); // no volume: the tests read the summary themselves
        // If the window cannot be shown, the test stops here instead of failing later on a null
        // window.
        QVERIFY(showWindow());
    }
    // Destroying the window after each test means the next init builds a new one. It also clears
    // One, which callbackAfterTheWindowIsGoneDoesNothing checks after its own reset.
    void cleanup() { w.reset(); }

    void windowIsTheOneFramelessFixedWindow()
    {
        // One is the global window pointer that library callbacks use, so it must point at the
        // fixture's window.
        QCOMPARE(One, w.get());
        QCOMPARE(w->objectName(), QString("One"));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w->size(), QSize(438, 364));
        // Equal minimum and maximum sizes make the 438 by 364 window impossible to resize.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->geometry().center(),
                 QGuiApplication::primaryScreen()->availableGeometry().center());
        QCOMPARE(w->font().pixelSize(), 11);
        QVERIFY(w->IconHide1->Hidden());
        QCOMPARE(w->Timer1->interval(), 333);
        QCOMPARE(w->Timer2->interval(), 1000);
        // Index 0 of the call log is P2K_Init, so building the window initialises the library
        // before it makes any other call.
        QCOMPARE(FakePhone::state().calls.value(0), QString("P2K_Init()"));
    }

    void timersStartWithTheWindow()
    {
        // A second window is built on the stack while w still exists. Its timers are already
        // running without being shown, and One now points to it rather than to w.
        TOne fresh;
        QVERIFY(fresh.Timer1->isActive());
        QVERIFY(fresh.Timer2->isActive());
        // The newest window is the one the library reaches.
        QCOMPARE(One, &fresh);
    }

    void controlsAreCreatedInLayoutOrder()
    {
        // The top-level order runs from the Image1 skin to ProgressLine. Panel1's own children are
        // checked separately, because namedChildren looks only at direct children.
        QCOMPARE(
            namedChildren(w.get()),
            QStringList({"Image1",   "HintLab",  "ConnLab", "Image2",      "Image3",    "Image4",
                         "AudLab",   "PicLab",   "VidLab",  "Image6",      "Image7",    "Image8",
                         "MemLab",   "PhoneLab", "Flex",    "Version",     "ReadPhLab", "UpdateLab",
                         "CloseLab", "ColFile",  "Panel1",  "ProgressLine"}));
        QCOMPARE(namedChildren(w->Panel1),
                 QStringList({"LoadLab", "DelLab", "ListBox1", "ListBox2", "ListBox3", "Panel2"}));
        QCOMPARE(namedChildren(w->Panel2), QStringList({"Label1"}));
    }

    void labelsMatchTheLayout_data()
    {
        QTest::addColumn<QString>("name");
        // Expected rectangles are given relative to the window, so labels nested in Panel1 add the
        // panel's offset (see DelLab below).
        QTest::addColumn<QRect>("geometry"); // in window coordinates
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("fontPx");
        QTest::addColumn<QColor>("face");
        QTest::addColumn<QColor>("shadow");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("autoSize");
        // Every label uses a grey, white or black face colour, paired with a shadow colour of
        // black, navy or one dark blue for AudLab alone.
        const QColor grey(0x80, 0x80, 0x80), black(0, 0, 0), white(255, 255, 255);
        const QColor navyShadow(0x10, 0x1C, 0x88);
        // The caLeft and caCenter values are stored as plain ints so they fit the int alignment
        // column.
        const int L = TXPLabel::caLeft, C = TXPLabel::caCenter;
        QTest::newRow("HintLab") << "HintLab" << QRect(14, 322, 405, 21) << "" << 13 << grey
                                 << black << C << false;
        QTest::newRow("ConnLab") << "ConnLab" << QRect(16, 44, 85, 19) << "Disconnect" << 13 << grey
                                 << black << C << false;
        QTest::newRow("AudLab") << "AudLab" << QRect(304, 86, 117, 19) << "Audio" << 16 << white
                                << QColor(0, 0x40, 0x80) << C << false;
        QTest::newRow("PicLab") << "PicLab" << QRect(306, 108, 117, 21) << "Picture" << 16 << white
                                << navyShadow << C << false;
        QTest::newRow("VidLab") << "VidLab" << QRect(304, 130, 113, 21) << "Video" << 16 << white
                                << navyShadow << C << false;
        QTest::newRow("MemLab") << "MemLab" << QRect(110, 44, 163, 19) << "Free Memory:" << 13
                                << grey << black << L << false;
        QTest::newRow("PhoneLab") << "PhoneLab" << QRect(276, 44, 145, 19) << "Phone Model:  " << 13
                                  << grey << black << L << false;
        QTest::newRow("Flex") << "Flex" << QRect(14, 274, 145, 14) << "Flex:" << 12 << grey
                              << navyShadow << L << false;
        QTest::newRow("Version") << "Version" << QRect(158, 274, 175, 14) << "Version:" << 12
                                 << grey << navyShadow << L << false;
        // The auto-sized labels list a 0 by 0 size because the test checks only their top-left
        // corner.
        QTest::newRow("ReadPhLab") << "ReadPhLab" << QRect(318, 158, 0, 0) << "Read Phone" << 13
                                   << white << navyShadow << C << true;
        QTest::newRow("UpdateLab") << "UpdateLab" << QRect(334, 202, 0, 0) << "Update" << 13
                                   << white << navyShadow << C << true;
        QTest::newRow("CloseLab") << "CloseLab" << QRect(340, 228, 0, 0) << "Close" << 13 << white
                                  << navyShadow << C << true;
        QTest::newRow("ColFile") << "ColFile" << QRect(334, 274, 83, 14) << "Count: " << 12 << grey
                                 << navyShadow << L << false;
        // Panel1's children sit inside its 2-pixel edge.
        QTest::newRow("LoadLab") << "LoadLab" << QRect(4 + 2 + 36, 74 + 2 + 160, 51, 19) << "Open"
                                 << 13 << white << navyShadow << C << false;
        // Panel1 sits at (4, 74) and has a 2-pixel edge, so DelLab's offset of (182, 160) puts it
        // at (188, 236) in window coordinates.
        QTest::newRow("DelLab") << "DelLab" << QRect(4 + 2 + 182, 74 + 2 + 160, 59, 21) << "Delete"
                                << 13 << white << navyShadow << C << false;
    }
    void labelsMatchTheLayout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(int, fontPx);
        QFETCH(QColor, face);
        QFETCH(QColor, shadow);
        QFETCH(int, alignment);
        QFETCH(bool, autoSize);
        auto *label = w->findChild<TXPLabel *>(name);
        QVERIFY(label);
        // mapTo turns the label's origin into window coordinates through any parent panels. This
        // lets nested and top-level labels be compared in the same frame.
        const QRect inWindow(label->mapTo(w.get(), QPoint(0, 0)), label->size());
        QCOMPARE(inWindow.topLeft(), geometry.topLeft());
        if (!autoSize) // auto-sized labels fit their caption when painted
            QCOMPARE(inWindow.size(), geometry.size());
        QCOMPARE(label->Caption(), caption);
        QCOMPARE(label->font().pixelSize(), fontPx);
        // Every label is bold and uses the same font family; only the pixel size changes from row
        // to row.
        QVERIFY(label->font().bold());
        QCOMPARE(label->font().family(), QString("MS Sans Serif"));
        // ForegroundColor is compared with the face column and BackgroundColor with the shadow
        // column.
        QCOMPARE(label->ForegroundColor(), face);
        QCOMPARE(label->BackgroundColor(), shadow);
        QCOMPARE(int(label->CaptionAlignment()), alignment);
        QCOMPARE(label->AutoSize(), autoSize);
    }

    void otherControlsMatchTheLayout()
    {
        // Gives a control's rectangle in window coordinates, the same way labelsMatchTheLayout
        // does.
        const auto at = [this](QWidget *c) {
            return QRect(c->mapTo(w.get(), QPoint()), c->size());
        };
        QCOMPARE(at(w->Image1), QRect(0, 0, 438, 364));
        QCOMPARE(at(w->Image2), QRect(307, 90, 15, 15));
        QCOMPARE(at(w->Image4), QRect(307, 133, 15, 15));
        // Image6 to Image8 sit one pixel above Image2 and Image4 at the same x;
        // switchingCategoriesKeepsEntries shows them as category markers.
        QCOMPARE(at(w->Image6), QRect(307, 89, 15, 15));
        QCOMPARE(at(w->Image8), QRect(307, 132, 15, 15));
        QCOMPARE(at(w->Panel1), QRect(4, 74, 289, 187));
        for (TListBox *list : {w->ListBox1, w->ListBox2, w->ListBox3}) {
            // Each list sits 4 pixels inside Panel1 on both axes, at (8, 78): 2 for the panel edge
            // plus another 2. All three lists share one rectangle, so only one of them is shown at
            // a time.
            QCOMPARE(at(list), QRect(4 + 2 + 2, 74 + 2 + 2, 279, 159));
            QVERIFY(list->uniformItemSizes());
            QCOMPARE(list->font().pixelSize(), 11);
            QVERIFY(list->font().bold());
            QCOMPARE(list->palette().color(QPalette::Text), QColor(0, 0, 0x80));
            QCOMPARE(list->palette().color(QPalette::Base), QColor(0xD1, 0xD1, 0xD1));
        }
        QCOMPARE(w->Label1->font().family(), QString("Microsoft Sans Serif"));
        QCOMPARE(w->Label1->font().pixelSize(), 12);
        QCOMPARE(w->Label1->geometry(), QRect(8, 42, 269, 173));
        // Panel2 is a child of Panel1, so this rectangle is local to Panel1. It works out to (0,
        // -34) with height 221, so Panel2 reaches 34 pixels above Panel1 and its bottom edge ends
        // at Panel1's height of 187.
        QCOMPARE(w->Panel2->geometry(), QRect(-2 + 2, -36 + 2, 287, 221));
    }

    void startState()
    {
        // isHidden reports an explicit hide regardless of the parent's state, so the lists inside
        // Panel1 are checked for their own hidden flag.
        for (QWidget *c :
             std::initializer_list<QWidget *>{w->Image2, w->Image3, w->Image4, w->Image6, w->Image7,
                                              w->Image8, w->ListBox1, w->ListBox2, w->ListBox3})
            QVERIFY2(c->isHidden(), qPrintable(c->objectName()));
        // Panel2 is the intro panel; it stays visible until a category is chosen and the next poll
        // runs.
        QVERIFY(w->Panel2->isVisible());
        QCOMPARE(caption(w->HintLab), QString());
        QVERIFY(!w->shownCategory());
        QCOMPARE(w->freeMemoryKb(), 0.0);
        QVERIFY(w->volumePrefix().isEmpty());
        // Nine lines, the eighth empty, drawn as lines.
        const QStringList lines = w->Label1->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.first(), QString::fromUtf8("Данная программа предназначена для "));
        QCOMPARE(lines.at(7), QString());
        QCOMPARE(lines.at(8), QString("Tarlowen"));
        QVERIFY(!w->Label1->text().contains(QLatin1Char('\r')));
    }

    // Timer1Timer is the status poll; this test checks what it changes when the status falls from
    // connected to 0.
    void pollFollowsTheStatus()
    {
        fillPhone();
        // The explicit length keeps the leading zero byte, because the const char* constructor
        // alone would stop at that NUL and give an empty array.
        FakePhone::state().volume = QByteArray("\0/a", 3);
        FakePhone::state().freeBytes = 300 * 1024;
        w->Timer1Timer();
        QCOMPARE(caption(w->ConnLab), QString("Connected"));
        w->ReadPhLabClick();
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 1);
        QCOMPARE(w->volumePrefix(), QByteArray("/a/"));

        FakePhone::state().status = 0;
        w->Timer1Timer();
        QCOMPARE(caption(w->ConnLab), QString("Disconnect"));
        // The captions after a disconnect are not all the designed ones. PhoneLab ends up with one
        // trailing space here, while its designed caption has two.
        QCOMPARE(caption(w->MemLab), QString("Free Memory:  "));
        QCOMPARE(caption(w->ColFile), QString("Count: "));
        QCOMPARE(caption(w->PhoneLab), QString("Phone Model: "));
        QCOMPARE(caption(w->Version), QString("Version: "));
        QCOMPARE(caption(w->Flex), QString("Flex: "));
        for (auto c : {MediaCategory::Audio, MediaCategory::Picture, MediaCategory::Video})
            QCOMPARE(w->entries(c)->count(), 0);
        QVERIFY(w->volumePrefix().isEmpty());
        QCOMPARE(w->freeMemoryKb(), 300.0); // the figure outlives the phone
        // The Audio category chosen by the read stays selected even though its list is now empty.
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Audio));
    }

    void connLabToolTipTellsWhyNoPhone()
    {
        // Counts the times the tooltip really changed.
        struct ToolTipChanges : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                // The bool comparison adds 1 only for ToolTipChange events, so other events leave
                // the count alone.
                count += event->type() == QEvent::ToolTipChange;
                // Returning false passes each event on to ConnLab, so watching the events does not
                // change how the label behaves.
                return false;
            }
        } changes;
        w->ConnLab->installEventFilter(&changes);

        FakePhone::state().status = 0;
        FakePhone::state().statusText = "No card: /media/me/CARD does not exist";
        w->Timer1Timer();
        QCOMPARE(w->ConnLab->toolTip(), QString("No card: /media/me/CARD does not exist"));
        // A second poll with the same status text must not set the tooltip again, so the count
        // stays at 1.
        w->Timer1Timer();
        QCOMPARE(changes.count, 1);

        // These bytes are the UTF-8 encoding expected back in the next comparison, so the status
        // text is decoded as UTF-8 before it becomes the tooltip.
        FakePhone::state().statusText = "The card at /media/\xd0\x9a cannot be read";
        w->Timer1Timer();
        QCOMPARE(w->ConnLab->toolTip(), QString::fromUtf8("The card at /media/К cannot be read"));
        QCOMPARE(changes.count, 2);

        // Connected: no tooltip, whatever the library still says.
        FakePhone::state().status = 1;
        w->Timer1Timer();
        QCOMPARE(w->ConnLab->toolTip(), QString());
        w->Timer1Timer();
        // Clearing the tooltip counts as one change, making 3; the next connected poll finds
        // nothing to clear and adds none.
        QCOMPARE(changes.count, 3);
    }

    void callbackFromAnotherThreadReachesTheWindow()
    {
        // FakePhone holds the connect callback the window registered during init; QVERIFY makes
        // sure one was registered.
        auto proc = FakePhone::state().connectProc;
        QVERIFY(proc);
        // The callback runs on a separate thread and is joined before the check. QTRY_COMPARE then
        // processes events until the caption changes or the time runs out, so the update may
        // arrive later through the event loop.
        std::thread([proc] { proc(); }).join();
        QTRY_COMPARE(caption(w->ConnLab), QString("Connected"));
    }

    void callbackDuringInitFindsTheWindow()
    {
        w.reset();
        // The flag is set after the old window is gone and before showWindow builds the new one,
        // so whatever FakePhone does with it happens while the window is being built.
        FakePhone::state().connectDuringInit = true;
        QVERIFY(showWindow());
        QTRY_COMPARE(caption(w->ConnLab), QString("Connected"));
    }

    void callbackAfterTheWindowIsGoneDoesNothing()
    {
        auto proc = FakePhone::state().connectProc;
        w.reset();
        // Once the window is destroyed, One is null, which is what the callback finds when it runs
        // next.
        QCOMPARE(One, nullptr);
        std::thread([proc] { proc(); }).join();
        // Handles any events the late callback posted; the test passes if nothing crashes and no
        // check fails.
        QCoreApplication::processEvents();
    }

    void autoSummaryOncePerConnection()
    {
        auto &phone = FakePhone::state();
        phone.model = QByteArray("\xC0\0"
                                 "1",
                                 3); // 1251 "А1"
        phone.firmware = "R1.0";
        phone.flex = "F1";
        phone.volume = QByteArray("\0/a", 3);
        phone.freeBytes = 2048;
        // Timer2Timer reads the phone summary, but only once the window has been told through
        // PhoneConnected that the phone is connected.
        w->Timer2Timer();
        QCOMPARE(FakePhone::summaryReads(), 0); // not shown as connected yet

        w->PhoneConnected();
        w->Timer2Timer();
        QCOMPARE(FakePhone::summaryReads(), 1);
        QCOMPARE(caption(w->PhoneLab), QString::fromUtf8("Phone Model: А1"));
        QCOMPARE(caption(w->Version), QString("Version: R1.0"));
        QCOMPARE(caption(w->Flex), QString("Flex: F1"));
        QCOMPARE(caption(w->ColFile), QString("Count: 0"));
        // 2048 free bytes divided by 1024 gives the "2 kb" shown after the caption's two spaces.
        QCOMPARE(caption(w->MemLab), QString("Free Memory:  2 kb"));
        // A second tick on the same connection reads nothing more, so the summary count stays at
        // 1.
        w->Timer2Timer();
        QCOMPARE(FakePhone::summaryReads(), 1);

        // A disconnect followed by a reconnect, each seen through the poll, allows one more
        // summary read on the next Timer2Timer.
        phone.status = 0;
        w->Timer1Timer();
        phone.status = 1;
        w->Timer1Timer();
        w->Timer2Timer();
        QCOMPARE(FakePhone::summaryReads(), 2);
    }

    // Every status caption shows its whole text inside its bar, even at the longest values the
    // phone can give; captions that already fit keep the label's own font.
    void statusCaptionsShowTheirWholeText_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QByteArray>("firmware");
        QTest::addColumn<QByteArray>("flex");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("freeBytes");
        QTest::addColumn<bool>("condensed");
        // The string literal is split after "\0" because "\01" would be read as a single octal
        // escape, not a zero byte followed by '1'.
        QTest::newRow("everyday") << QByteArray("P\0M\0-\0"
                                                "1",
                                                7)
                                  << QByteArray("R1.00.00_DEMO") << QByteArray("DEMO_FLEX_01") << 14
                                  << 5 * 1024 * 1024 << false;
        // The longest values use the maximum lengths and INT_MAX for both the file count and the
        // free bytes.
        QTest::newRow("longest") << QByteArray("W\0W\0W\0W", 7) << QByteArray(16, 'W')
                                 << QByteArray(15, 'W') << 2147483647 << 2147483647 << true;
        QTest::newRow("longest digits")
            << QByteArray("8\0"
                          "8\0"
                          "8\0"
                          "8",
                          7)
            << QByteArray(16, '8') << QByteArray(15, '8') << 1888888888 << -2147483647 - 1 << true;
    }
    void statusCaptionsShowTheirWholeText()
    {
        QFETCH(QByteArray, model);
        QFETCH(QByteArray, firmware);
        QFETCH(QByteArray, flex);
        QFETCH(int, count);
        QFETCH(int, freeBytes);
        QFETCH(bool, condensed);
        auto &phone = FakePhone::state();
        phone.model = model;
        phone.firmware = firmware;
        phone.flex = flex;
        // The override makes the file count reported by FakePhone come from countOverride,
        // whatever files are listed.
        phone.useCountOverride = true;
        phone.countOverride = count;
        phone.freeBytes = freeBytes;
        phone.volume = QByteArray("\0/a", 3);
        w->ReadMobile();
        QCOMPARE(caption(w->ColFile), QString("Count: %1").arg(count));
        bool anyCondensed = false;
        for (TXPLabel *label :
             {w->ConnLab, w->MemLab, w->PhoneLab, w->Flex, w->Version, w->ColFile}) {
            const QFont shown = label->captionFont();
            // Width is measured in captionFont(), the font the caption is actually drawn in, which
            // may be a condensed font rather than the label's own.
            const int textWidth =
                QFontMetrics(shown).size(Qt::TextShowMnemonic, label->Caption()).width();
            // The caption plus the label's Offset() must fit inside the label width; the message
            // names the label that overflows.
            QVERIFY2(textWidth + label->Offset() <= label->width(),
                     qPrintable(label->objectName() + ": " + label->Caption()));
            // A label counts as condensed when the font its caption is drawn in differs from its
            // own font.
            anyCondensed = anyCondensed || shown != label->font();
        }
        QCOMPARE(anyCondensed, condensed);
    }

    void zeroVolumeBytesStillSetThePrefix()
    {
        w->PhoneConnected();
        w->Timer2Timer();
        // With no volume set after reset, the prefix is three zero bytes and not empty. The
        // summary still counts as read, so the next tick does not read it again.
        QCOMPARE(w->volumePrefix(), QByteArray(3, '\0'));
        w->Timer2Timer();
        QCOMPARE(FakePhone::summaryReads(), 1);
    }

    void aCallbackTheStatusDeniesHoldsUntilThePoll()
    {
        // The status says disconnected even though the window is told the phone connected, so the
        // next Timer2Timer does no read.
        FakePhone::state().status = 0;
        w->PhoneConnected();
        w->Timer2Timer(); // finds the status not 1 and changes nothing
        QCOMPARE(FakePhone::summaryReads(), 0);
        // PhoneLab keeps its designed caption with two trailing spaces, because nothing was read.
        QCOMPARE(caption(w->PhoneLab), QString("Phone Model:  "));
        w->Timer1Timer();
        QCOMPARE(caption(w->ConnLab), QString("Disconnect"));
    }

    void readPhoneFillsTheCategories()
    {
        fillPhone();
        w->ReadPhLabClick();
        // The slice skips P2K_Init at index 0, giving the count, then the list of 6 files, then
        // one more read, in that order.
        QCOMPARE(FakePhone::state().calls.mid(1, 3),
                 QStringList({"File_Count()", "File_List(6)", "Seem_Read(0x0117,1,1,7)"}));
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Audio));
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 1);
        CategoryModel *pictures = w->entries(MediaCategory::Picture);
        QCOMPARE(pictures->count(), 2);
        // The model shows the name decoded for display, while the entry keeps the raw bytes from
        // the phone.
        QCOMPARE(pictures->data(pictures->index(1)).toString(), QString::fromUtf8("Йолка.png"));
        QCOMPARE(pictures->at(1).name, QByteArray("\xC9\xEE\xEB\xEA\xE0.png"));
        QCOMPARE(w->entries(MediaCategory::Video)->count(), 1);
        QVERIFY(!w->ListBox1->isHidden());
        QVERIFY(!w->Image6->isHidden());
        // Reading the phone also reads the summary once.
        QCOMPARE(FakePhone::summaryReads(), 1);

        w->ReadPhLabClick();
        // A second read rebuilds the lists instead of adding to them, so the picture model still
        // holds two entries.
        QCOMPARE(pictures->count(), 2); // reading twice lists each file once
    }

    void readPhoneWhileDisconnectedEmptiesEverything()
    {
        fillPhone();
        w->ReadPhLabClick();
        FakePhone::state().status = 0;
        FakePhone::state().calls.clear();
        // While disconnected, the read empties all three categories without calling the library at
        // all.
        w->ReadPhLabClick();
        for (auto c : {MediaCategory::Audio, MediaCategory::Picture, MediaCategory::Video})
            QCOMPARE(w->entries(c)->count(), 0);
        QVERIFY(FakePhone::state().calls.isEmpty());
    }

    void countsNoArrayCanHoldShowTheErrorBox_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // A negative count gives the range error, while 2097153 and INT_MAX give the memory error.
        QTest::newRow("-1") << -1 << "Range check error.";
        QTest::newRow("2097153") << 2097153 << "Out of memory.";
        QTest::newRow("max") << 2147483647 << "Out of memory.";
    }
    void countsNoArrayCanHoldShowTheErrorBox()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        fillPhone();
        w->ReadPhLabClick();
        // Video is chosen before the failing read, to show that a failure keeps the chosen
        // category.
        w->VidLabClick();
        const QString before = caption(w->PhoneLab);
        auto &phone = FakePhone::state();
        phone.useCountOverride = true;
        phone.countOverride = count;
        phone.calls.clear();
        phone.model = "Z\0Z\0Z\0Z";

        // ModalDriver records each message box that appears while it exists; the first box is then
        // checked for text, title, icon, modality and button count.
        ModalDriver driver;
        // A real mouse click sends the read through normal event delivery, where the error box is
        // raised.
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        const ModalDriver::Box box = driver.boxes.first();
        QCOMPARE(box.text, text);
        QCOMPARE(box.title, TApplication::titleFor(QCoreApplication::applicationFilePath()));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.modality, Qt::ApplicationModal);
        QCOMPARE(box.buttonCount, 1);

        // After the failure all lists are empty, yet no summary is read, PhoneLab is unchanged and
        // File_List is never called.
        for (auto c : {MediaCategory::Audio, MediaCategory::Picture, MediaCategory::Video})
            QCOMPARE(w->entries(c)->count(), 0);
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Video));
        QCOMPARE(FakePhone::summaryReads(), 0);
        QCOMPARE(caption(w->PhoneLab), before);
        QVERIFY(FakePhone::callsNamed("File_List").isEmpty());
    }

    void onlyOneErrorBoxAtATime()
    {
        auto &phone = FakePhone::state();
        phone.useCountOverride = true;
        phone.countOverride = -1;
        ModalDriver driver;
        // While the first box is open, the driver clicks Read Phone once more.
        driver.whileBoxShown = [this] { QTest::mouseClick(w->ReadPhLab, Qt::LeftButton); };
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        // Waiting 100 ms gives a second box time to appear if one were going to.
        QTest::qWait(100);
        QCOMPARE(driver.boxes.size(), 1);
        // The second click still reaches the library, because File_Count is called twice, but it
        // opens no second box.
        QCOMPARE(FakePhone::callsNamed("File_Count").size(), 2);
    }

    void errorText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "File not found"
                                << "File not found.";
        QTest::newRow("digit") << "I/O error 5"
                               << "I/O error 5.";
        // The rows show that a full stop is added after a letter, a digit or '/', but not after
        // '.' or '-'. Since '-' is 45, '.' is 46 and '/' is 47, only the character above the stop
        // gets one.
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("dash is below the stop") << "a-"
                                                << "a-";
        QTest::newRow("slash is above it") << "a/"
                                           << "a/.";
        QTest::newRow("empty") << ""
                               << "";
    }
    void errorText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(TApplication::errorText(message), shown);
    }

    void title_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        // The rows show the title as the file's base name without its extension, with the first
        // letter kept as it is and the rest lowercased: "MEDIA.EXE" becomes "Media".
        QTest::newRow("program") << "/usr/bin/phonemedia"
                                 << "phonemedia";
        QTest::newRow("mixed") << "/opt/PhoneMedia"
                               << "Phonemedia";
        QTest::newRow("windows name") << "C:/Tools/MEDIA.EXE"
                                      << "Media";
    }
    void title()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(TApplication::titleFor(path), title);
    }

    void introPanelGoesAtTheTickAfterAChoice()
    {
        // Before a choice is made, the centre of Open is covered by the intro panel or its text.
        const QPoint openCentre = w->LoadLab->mapTo(w.get(), w->LoadLab->rect().center());
        QWidget *covering = w->childAt(openCentre);
        QVERIFY2(covering == w->Panel2 || covering == w->Label1,
                 qPrintable(covering ? covering->objectName() : QString("none")));

        // Choosing a category only marks the intro panel to go; the next Timer1Timer hides it and
        // uncovers LoadLab.
        w->AudLabClick();
        QVERIFY(w->Panel2->isVisible()); // until the poll runs
        w->Timer1Timer();
        QVERIFY(w->Panel2->isHidden());
        QCOMPARE(w->childAt(openCentre), static_cast<QWidget *>(w->LoadLab));
        // Later polls keep the panel hidden.
        w->Timer1Timer();
        QVERIFY(w->Panel2->isHidden());
    }

    void switchingCategoriesKeepsEntries()
    {
        fillPhone();
        w->ReadPhLabClick();
        // Each category has its own list (ListBox1 to ListBox3) and marker image (Image6 to
        // Image8), and only the chosen pair is shown.
        w->VidLabClick();
        QVERIFY(!w->Image8->isHidden());
        QVERIFY(w->Image6->isHidden() && w->Image7->isHidden());
        QVERIFY(!w->ListBox3->isHidden());
        QVERIFY(w->ListBox1->isHidden() && w->ListBox2->isHidden());
        w->PicLabClick();
        QVERIFY(!w->Image7->isHidden() && w->Image8->isHidden());
        w->AudLabClick();
        // Going back to Audio still shows its one row, and the video list keeps its row, so
        // switching categories reloads nothing.
        QCOMPARE(w->ListBox1->model()->rowCount(), 1);
        QCOMPARE(w->ListBox3->model()->rowCount(), 1);
    }

    void hoverMovesFromAudioToPicture()
    {
        QStringList log;
        for (TXPLabel *l : {w->AudLab, w->PicLab}) {
            connect(l, &TXPLabel::mouseEnter, this,
                    [&log](TXPLabel *s) { log << "enter " + s->objectName(); });
            connect(l, &TXPLabel::mouseLeave, this,
                    [&log](TXPLabel *s) { log << "leave " + s->objectName(); });
        }
        // Moving onto the skin first makes the next move an entry into AudLab and not a first
        // appearance over it.
        QTest::mouseMove(w->windowHandle(), QPoint(200, 20)); // onto the skin first
        QTest::mouseMove(w->windowHandle(), QPoint(350, 95));
        QTRY_COMPARE(log, QStringList({"enter AudLab"}));
        QVERIFY(!w->Image2->isHidden());
        QCOMPARE(w->AudLab->ForegroundColor(), QColor(Qt::black));
        // Hovering Audio shows Image2, turns the caption black and puts that label's hint in
        // HintLab.
        QCOMPARE(caption(w->HintLab), QString::fromUtf8("Редактировать содержимое Аудио"));

        QTest::mouseMove(w->windowHandle(), QPoint(350, 118));
        // Moving down to Picture first leaves Audio, then enters Picture, so Image2 goes, Image3
        // appears and Audio's face turns white again.
        QTRY_COMPARE(log, QStringList({"enter AudLab", "leave AudLab", "enter PicLab"}));
        QVERIFY(w->Image2->isHidden());
        QVERIFY(!w->Image3->isHidden());
        QCOMPARE(w->AudLab->ForegroundColor(), QColor(Qt::white));
        const QString pictureHint = caption(w->HintLab);
        QCOMPARE(pictureHint, QString::fromUtf8("Редактировать содержимое \"Картинки\""));
        // The 35 characters include the two quote marks around the category name.
        QCOMPARE(pictureHint.size(), 35);
    }

    void hoverTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        // Labels marked blackFace turn black on entry and white on leaving; the others keep their
        // face colour and only change the hint.
        QTest::addColumn<bool>("blackFace");
        QTest::newRow("HintLab") << "HintLab" << QString::fromUtf8("Строка вывода подсказки")
                                 << false;
        QTest::newRow("ConnLab") << "ConnLab" << QString::fromUtf8("Состояние подключения")
                                 << false;
        QTest::newRow("MemLab") << "MemLab" << QString::fromUtf8("Свободно памяти в телефоне")
                                << false;
        QTest::newRow("PhoneLab") << "PhoneLab" << QString::fromUtf8("Модель телефона") << false;
        QTest::newRow("Flex") << "Flex" << QString::fromUtf8("Версия флекса") << false;
        QTest::newRow("Version") << "Version" << QString::fromUtf8("Версия прошивки") << false;
        QTest::newRow("ColFile") << "ColFile" << QString::fromUtf8("Количество файлов в телефоне")
                                 << false;
        QTest::newRow("VidLab") << "VidLab" << QString::fromUtf8("Редактировать содержимое Видео")
                                << true;
        QTest::newRow("LoadLab") << "LoadLab"
                                 << QString::fromUtf8("Открыть и загрузить файл в телефон") << true;
        QTest::newRow("DelLab") << "DelLab" << QString::fromUtf8("Удалить файл из списка телефона")
                                << true;
        QTest::newRow("ReadPhLab")
            << "ReadPhLab" << QString::fromUtf8("Считать данные из телефона") << true;
        QTest::newRow("UpdateLab")
            << "UpdateLab" << QString::fromUtf8("Обновить базу мелодий, перезагрузить телефон")
            << true;
        QTest::newRow("CloseLab") << "CloseLab"
                                  << QString::fromUtf8(
                                         "Выход с перезагрузкой телефона. (Alt+F4 Выход).")
                                  << true;
    }
    void hoverTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        QFETCH(bool, blackFace);
        auto *label = w->findChild<TXPLabel *>(name);
        const QColor face = label->ForegroundColor();
        // The signals are sent directly, so no mouse position or hover tracking is involved.
        emit label->mouseEnter(label);
        QCOMPARE(caption(w->HintLab), hint);
        QCOMPARE(label->ForegroundColor(), blackFace ? QColor(Qt::black) : face);
        emit label->mouseLeave(label);
        // Leaving any label clears the hint to an empty caption.
        QCOMPARE(caption(w->HintLab), QString());
        QCOMPARE(label->ForegroundColor(), blackFace ? QColor(Qt::white) : face);
    }

    void anyButtonOnTheSkinMovesTheWindow_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::newRow("left") << Qt::LeftButton;
        QTest::newRow("right") << Qt::RightButton;
        QTest::newRow("middle") << Qt::MiddleButton;
    }
    void anyButtonOnTheSkinMovesTheWindow()
    {
        QFETCH(Qt::MouseButton, button);
        const QPoint start = w->pos();
        // The press at (200, 20) on the skin starts a drag whatever the button; the move to (250,
        // 60) shifts the window by (50, 40).
        QTest::mousePress(w->Image1, button, {}, QPoint(200, 20));
        QTest::mouseMove(w->Image1, QPoint(250, 60));
        QTRY_COMPARE(w->pos(), start + QPoint(50, 40));
        // The window moved with the cursor, so the release at (200, 20) on the skin is the same
        // spot as the press.
        QTest::mouseRelease(w->Image1, button, {}, QPoint(50 + 200, 40 + 20) - QPoint(50, 40));
        const QPoint released = w->pos();
        // Moving after the release must leave the window where it is.
        QTest::mouseMove(w->Image1, QPoint(10, 10));
        QCOMPARE(w->pos(), released);
    }

    void altF4ClosesWithoutARestart()
    {
        // Alt+F4 closes the window without calling P2K_Restart, unlike the Close label whose hint
        // mentions a restart.
        QTest::keyClick(w.get(), Qt::Key_F4, Qt::AltModifier);
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(FakePhone::callsNamed("P2K_Restart").isEmpty());
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Window)

#include "tst_Window.moc"
