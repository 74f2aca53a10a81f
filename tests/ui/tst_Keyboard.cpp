/*
 * Drives the window's commands by keys and checks what each one does. press sends a key to the
 * focused widget, or to the window when nothing has focus. init seeds two audio entries, one
 * picture and one video. It then waits for the window to be active, because shortcuts with the
 * default window context fire only in the active window. The cases check that each key clicks only
 * its own label, switches categories, deletes the highlighted row or rebuilds the tone database.
 * They also check that no shortcut stands in for Close.
 */
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Layout.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <memory>

// Every command by keyboard, without a look at the window changing.
class tst_Keyboard : public QObject, public WindowFixture
{
    Q_OBJECT

    void showCategory(MediaCategory category)
    {
        w->ShowCategory(category);
        w->Timer1Timer();
    }

    // Sending to the focused widget lets shortcuts see the key as they would see a person's press.
    void press(QKeyCombination keys)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    }

private slots:
    void init()
    {
        seedPhone({{"/a/mobile/audio/one.mp3", 1},
                   {"/a/mobile/audio/two.mp3", 2},
                   {"/a/mobile/picture/p0.gif", 3},
                   {"/a/mobile/video/v0.3gp", 4}});
        QVERIFY(showWindow());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    void cleanup() { w.reset(); }

    // Each key is a click on its label, and on no other.
    void keysClickTheirLabel_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("label");
        QTest::newRow("F5") << QKeyCombination(Qt::Key_F5) << "ReadPhLab";
        QTest::newRow("Ctrl+1") << (Qt::CTRL | Qt::Key_1) << "AudLab";
        QTest::newRow("Ctrl+2") << (Qt::CTRL | Qt::Key_2) << "PicLab";
        QTest::newRow("Ctrl+3") << (Qt::CTRL | Qt::Key_3) << "VidLab";
        QTest::newRow("Ctrl+O") << (Qt::CTRL | Qt::Key_O) << "LoadLab";
        QTest::newRow("Delete") << QKeyCombination(Qt::Key_Delete) << "DelLab";
        QTest::newRow("Ctrl+U") << (Qt::CTRL | Qt::Key_U) << "UpdateLab";
    }
    void keysClickTheirLabel()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, label);
        // Every label gets a spy, keyed by object name, so a key that clicked a second label as
        // well would fail.
        std::map<QString, std::unique_ptr<QSignalSpy>> clicks;
        for (TXPLabel *l : w->findChildren<TXPLabel *>())
            clicks[l->objectName()] = std::make_unique<QSignalSpy>(l, &TXPLabel::clicked);
        ModalDriver driver; // cancels the dialog Open shows
        // With the list focused, as after Tab: the keys still reach the window.
        showCategory(MediaCategory::Audio);
        // The shortcuts must still fire while a child list, not the window, holds the focus.
        w->ListBox1->setFocus();
        press(keys);
        for (const auto &[name, spy] : clicks)
            QCOMPARE(spy->count(), name == label ? 1 : 0);
    }

    void f5ReadsThePhone()
    {
        // F5 with no category shown yet ends with audio shown and both seeded audio entries
        // listed.
        press(Qt::Key_F5);
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Audio));
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
    }

    void ctrlDigitsShowTheCategories()
    {
        // Going from video to picture must hide the video list, not just show the picture one.
        press(Qt::CTRL | Qt::Key_3);
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Video));
        QVERIFY(w->ListBox3->isVisible());
        press(Qt::CTRL | Qt::Key_2);
        QCOMPARE(w->shownCategory(), std::optional<MediaCategory>(MediaCategory::Picture));
        QVERIFY(w->ListBox2->isVisible() && !w->ListBox3->isVisible());
    }

    void ctrlOOpensTheDialog()
    {
        showCategory(MediaCategory::Audio);
        ModalDriver driver;
        press(Qt::CTRL | Qt::Key_O);
        // QTRY keeps polling until the driver has recorded the dialog.
        QTRY_COMPARE(driver.dialogsSeen, 1);
    }

    void deleteRemovesTheHighlightedEntry()
    {
        // Reads the phone and settles the list, then Tab focuses it. The first Down lands on row 0
        // and the second on row 1, which is two.mp3.
        press(Qt::Key_F5);
        w->Timer1Timer();
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->ListBox1);
        press(Qt::Key_Down); // onto the first row
        press(Qt::Key_Down);
        QCOMPARE(w->ListBox1->highlightedRow(), 1);
        // Clears the calls so that only the delete's changes are compared.
        FakePhone::state().calls.clear();
        press(Qt::Key_Delete);
        QCOMPARE(FakePhone::phoneChanges(), QStringList({"File_Delete(/a/mobile/audio/two.mp3)"}));
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 1);
    }

    void ctrlURefreshesTheToneDatabase()
    {
        // Ctrl+U deletes both tone databases, then restarts the phone, in that order.
        w->ReadMobile();
        FakePhone::state().calls.clear();
        press(Qt::CTRL | Qt::Key_U);
        QCOMPARE(FakePhone::phoneChanges(),
                 QStringList({"File_Delete(/a/mobile/audio/MyToneDB.db)",
                              "File_Delete(/a/mobile/audio/TempToneDB.db)", "P2K_Restart()"}));
    }

    // Close restarts the phone: no key of the window may stand in for that click.
    void noKeyClosesWithARestart()
    {
        QSignalSpy closeClicks(w->CloseLab, &TXPLabel::clicked);
        ModalDriver driver;
        showCategory(MediaCategory::Audio);
        // Each shortcut's activated signal is emitted directly, so every shortcut is covered
        // whatever its key.
        for (QShortcut *shortcut : w->findChildren<QShortcut *>()) {
            if (shortcut->key() == QKeySequence(Qt::ALT | Qt::Key_F4))
                continue; // closes, without a restart: tested with the window
            emit shortcut->activated();
        }
        QCOMPARE(closeClicks.count(), 0);
        QVERIFY(w->isVisible());
    }

    void tabReachesTheShownList_data()
    {
        QTest::addColumn<int>("category");
        // The row values are cast straight to MediaCategory, so they must follow the enum's order,
        // matching the row names.
        QTest::newRow("audio") << 0;
        QTest::newRow("picture") << 1;
        QTest::newRow("video") << 2;
    }
    void tabReachesTheShownList()
    {
        QFETCH(int, category);
        showCategory(MediaCategory(category));
        // One Tab from the start focus must land on the list that is shown.
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->namesList(MediaCategory(category)));
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Keyboard)

#include "tst_Keyboard.moc"
