// Uploads as the window runs them: off its thread, with a progress bar, a cancel, commands that
// wait, and a close that does not leave the phone half-written.
#include "media/CategoryModel.h"
#include "media/Messages.h"
#include "media/TransferText.h"
#include "media/TransferWorker.h"
#include "phone/TransferCalls.h"
#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/ProgressLine.h"
#include "ui/XPLabel.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <memory>

namespace
{

constexpr int kMiB = 1 << 20;
const QByteArray kOld = "/a/mobile/audio/two.mp3";

QString note(const char *text)
{
    return QString::fromUtf8(text);
}

unsigned listedSize(const QByteArray &path)
{
    for (const FakePhone::Record &r : FakePhone::state().records)
        if (QByteArray(reinterpret_cast<const char *>(r.bytes + Wire::kPathOffset)) == path)
            return unsigned(r.bytes[Wire::kSizeOffset]) |
                   unsigned(r.bytes[Wire::kSizeOffset + 1]) << 8 |
                   unsigned(r.bytes[Wire::kSizeOffset + 2]) << 16;
    return ~0u;
}

} // namespace

class tst_Transfer : public QObject, public WindowFixture
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    void *minimal = nullptr;

    QString makeFile(const QString &name, int size)
    {
        return makeLocalFile(QDir(dir->path()), name, size);
    }

    // Binds the window to a library of another maker: the eleven calls and nothing more.
    void withoutTheOptionalCalls()
    {
        if (!minimal)
            minimal = ::dlopen(MINIMAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(minimal, ::dlerror());
        TransferCalls::bind(minimal);
    }

    // Starts uploading these files, as a drop does, with the phone holding the first write.
    void startHeld(const QStringList &paths)
    {
        FakePhone::state().holdWrites = true;
        FakePhone::state().calls.clear();
        w->FilesDropped(MediaCategory::Audio, paths);
        QVERIFY(w->transferUnderWay());
        QTRY_VERIFY(FakePhone::state().writeHeld);
    }

    void press(QKeyCombination keys)
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w.get();
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    }

private slots:
    void init()
    {
        seedPhone({{"/a/mobile/audio/one.mp3", 1}, {kOld.constData(), 2}}, 100000);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(showWindow());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        readPhone();
        w->ReadMobile();
        w->ShowCategory(MediaCategory::Audio);
        w->Timer1Timer();
    }
    void cleanup()
    {
        FakePhone::releaseWrites();
        // Nothing may still be at work in the fake when the next case resets it.
        QTRY_VERIFY(!TransferWorker::anyLeftRunning());
        w.reset();
        dir.reset();
        TransferCalls::bind(RTLD_DEFAULT);
    }
    void cleanupTestCase()
    {
        if (minimal)
            ::dlclose(minimal);
    }

    // While the phone is busy with an upload, the commands that use it look unavailable and a
    // click or key on them only says why; nothing reaches the phone.
    void commandsWaitDuringATransfer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Read Phone") << "ReadPhLab";
        QTest::newRow("Open") << "LoadLab";
        QTest::newRow("Delete") << "DelLab";
        QTest::newRow("Update") << "UpdateLab";
        QTest::newRow("Close") << "CloseLab";
        QTest::newRow("F5") << "F5";
        QTest::newRow("Ctrl+O") << "Ctrl+O";
        QTest::newRow("Delete key") << "Del";
        QTest::newRow("Ctrl+U") << "Ctrl+U";
        QTest::newRow("a drop") << "drop";
    }
    void commandsWaitDuringATransfer()
    {
        QFETCH(QString, action);
        const QList<TXPLabel *> commands{w->ReadPhLab, w->LoadLab, w->DelLab, w->UpdateLab,
                                         w->CloseLab};
        const QString other = makeFile("other.mp3", 10);
        QTest::mouseClick(w->ListBox1->viewport(), Qt::LeftButton, {},
                          w->ListBox1->visualRect(w->ListBox1->model()->index(0, 0)).center());
        startHeld({makeFile("new.mp3", 10)});
        for (TXPLabel *label : commands) {
            QVERIFY(!label->Available());
            QVERIFY(QAccessible::queryAccessibleInterface(label)->state().disabled);
        }
        FakePhone::state().calls.clear();
        ModalDriver driver;
        bool refused = false;
        if (action == "drop") {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(other)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(w->ListBox1->viewport(), &enter);
            refused = !enter.isAccepted();
        } else if (action.startsWith("F5")) {
            press(QKeyCombination(Qt::Key_F5));
        } else if (action == "Ctrl+O") {
            press(Qt::CTRL | Qt::Key_O);
        } else if (action == "Del") {
            press(QKeyCombination(Qt::Key_Delete));
        } else if (action == "Ctrl+U") {
            press(Qt::CTRL | Qt::Key_U);
        } else {
            QTest::mouseClick(w->findChild<TXPLabel *>(action), Qt::LeftButton);
        }
        QCOMPARE(w->hintLineText(), note(Messages::kTransferUnderWay));
        QVERIFY(action != "drop" || refused);
        QTest::qWait(50);
        QCOMPARE(driver.dialogsSeen, 0);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(w->isVisible());
        QCOMPARE(FakePhone::state().calls, QStringList());

        FakePhone::releaseWrites();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, note(Messages::kUploaded));
        for (TXPLabel *label : commands)
            QVERIFY(label->Available());
    }

    // Esc, or a click on the bar, stops the upload: no box, the hint line says so, and the
    // phone keeps its old file.
    void cancelKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("byClick");
        QTest::newRow("Esc") << false;
        QTest::newRow("a click on the bar") << true;
    }
    void cancelKeepsTheOldFile()
    {
        QFETCH(bool, byClick);
        startHeld({makeFile("two.mp3", 9 * kMiB)});
        ModalDriver driver;
        if (byClick) {
            QTRY_VERIFY(w->ProgressLine->isVisible());
            QVERIFY(!w->HintLab->isVisible());
            QTest::mouseClick(w->ProgressLine, Qt::LeftButton);
        } else {
            press(QKeyCombination(Qt::Key_Escape));
        }
        QTRY_VERIFY(!w->transferUnderWay());
        QTest::qWait(50);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(!w->ProgressLine->isVisible());
        QCOMPARE(w->HintLab->Caption(), note(Messages::kCancelled));
        const QStringList calls = FakePhone::state().calls;
        QVERIFY(calls.contains("P2K_Cancel()"));
        QVERIFY(calls.lastIndexOf("P2K_Cancel()") < calls.lastIndexOf("File_Close()"));
        QVERIFY(FakePhone::callsNamed("File_Delete").isEmpty());
        QCOMPARE(listedSize(kOld), 2u);
        const CategoryModel *audio = w->entries(MediaCategory::Audio);
        QCOMPARE(audio->at(audio->indexOfName("two.mp3")).size, 2u);
    }

    // The bar takes the hint line's place with the file, how far it has got and which of how
    // many; a screen reader finds a progress bar with that value.
    void theBarFollowsTheQueue()
    {
        const QStringList files{makeFile("a.mp4", 9 * kMiB), makeFile("b.mp3", 10),
                                makeFile("c.mp3", 10)};
        FakePhone::State &phone = FakePhone::state();
        // The phone takes the first piece and holds the second.
        phone.onCall = [&phone](const QString &call) {
            if (call.startsWith("File_Write") && phone.writtenBytes > 0)
                phone.holdWrites = true;
        };
        phone.calls.clear();
        w->FilesDropped(MediaCategory::Audio, files);
        QTRY_VERIFY(phone.writeHeld);
        QTRY_VERIFY(w->ProgressLine->isVisible());
        QTRY_COMPARE(w->ProgressLine->value(), 44);
        QVERIFY2(w->ProgressLine->text().startsWith("1 of 3: a.mp4: 44%"),
                 qPrintable(w->ProgressLine->text()));
        QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(w->ProgressLine);
        QCOMPARE(reader->role(), QAccessible::ProgressBar);
        QCOMPARE(reader->valueInterface()->currentValue().toInt(), 44);
        ModalDriver driver;
        phone.onCall = nullptr;
        FakePhone::releaseWrites();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, note(Messages::kUploaded));
        QCOMPARE(FakePhone::callsNamed("File_Create").size(), 3);
        QVERIFY(!w->ProgressLine->isVisible());
    }

    // A library of another maker: exactly the old calls, none from the window's thread, a busy
    // bar, no cancel, and the poll leaves the library alone meanwhile.
    void aLibraryWithoutTheAdditions()
    {
        withoutTheOptionalCalls();
        const QString path = makeFile("new.mp3", 5 * kMiB);
        startHeld({path});
        QTRY_VERIFY(w->ProgressLine->isVisible());
        QCOMPARE(w->ProgressLine->maximum(), 0); // busy: the library says nothing of progress
        QCOMPARE(w->ProgressLine->text(), QString("Uploading new.mp3…"));
        const int statusReads = FakePhone::state().statusReads;
        const int statusTextReads = FakePhone::state().statusTextReads;
        w->Timer1Timer();
        w->Timer2Timer();
        w->Timer1Timer();
        QCOMPARE(FakePhone::state().statusReads.load(), statusReads);
        QCOMPARE(FakePhone::state().statusTextReads.load(), statusTextReads);
        press(QKeyCombination(Qt::Key_Escape));
        QCOMPARE(w->hintLineText(), note(Messages::kCannotCancel));
        QVERIFY(w->transferUnderWay());
        ModalDriver driver;
        FakePhone::releaseWrites();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, note(Messages::kUploaded));
        QCOMPARE(FakePhone::phoneChanges(),
                 QStringList({"File_Delete(/a/mobile/audio/new.mp3)",
                              "File_Create(/a/mobile/audio/new.mp3,0)",
                              "File_Write(5242880,5242879)", "File_Close()"}));
        QVERIFY(FakePhone::state().lastWriteHadZeroAfter);
        QCOMPARE(FakePhone::state().changesOnMainThread, QStringList());
        QCOMPARE(FakePhone::state().cancels.load(), 0);
    }

    // Unplugged mid-upload: told as a failure, in Open's own box.
    void anUnplugIsAFailure()
    {
        startHeld({makeFile("two.mp3", 9 * kMiB)});
        ModalDriver driver;
        FakePhone::state().status = 0;
        w->Timer1Timer();
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, note(Messages::kNotUploaded));
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(listedSize(kOld), 2u);
        QVERIFY(!w->transferUnderWay());
    }

    // Alt+F4 stops the upload and closes, after the library lets go or, at the latest, after
    // a short wait for one that does not.
    void altF4DuringATransfer_data()
    {
        QTest::addColumn<bool>("libraryLetsGo");
        QTest::newRow("the library lets go") << true;
        QTest::newRow("the library holds on") << false;
    }
    void altF4DuringATransfer()
    {
        QFETCH(bool, libraryLetsGo);
        FakePhone::state().cancelStopsWrites = libraryLetsGo;
        startHeld({makeFile("two.mp3", 9 * kMiB)});
        ModalDriver driver;
        press(Qt::ALT | Qt::Key_F4);
        QVERIFY(FakePhone::state().calls.contains("P2K_Cancel()"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 20000);
        QCOMPARE(TransferWorker::anyLeftRunning(), !libraryLetsGo);
        FakePhone::releaseWrites();
        QTRY_VERIFY(!TransferWorker::anyLeftRunning());
        QTest::qWait(50);
        QVERIFY(driver.boxes.isEmpty());
        QCOMPARE(listedSize(kOld), 2u);
        QCOMPARE(FakePhone::callsNamed("File_Close").size(), 1);
    }

    // The first walk of a phone shows in the bar, not as a bare "Disconnect".
    void theFirstWalkShowsInTheBar()
    {
        FakePhone::State &phone = FakePhone::state();
        phone.status = 0;
        phone.walkDone = 1200;
        phone.walkTotal = 2000;
        w->Timer1Timer();
        QVERIFY(w->ProgressLine->isVisible());
        QCOMPARE(w->ProgressLine->text(), TransferText::readingPhone(1200, 2000));
        QCOMPARE(w->ProgressLine->value(), 60);
        phone.walkDone = -1;
        phone.status = 1;
        w->Timer1Timer();
        QVERIFY(!w->ProgressLine->isVisible());
        QVERIFY(w->HintLab->isVisible());
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Transfer)

#include "tst_Transfer.moc"
