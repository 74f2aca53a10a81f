/*
 * Drives the main window's commands (Open, Delete, Update, Close, Read Phone and a file drop)
 * against the fake phone library, and checks both the calls the phone receives and what the person
 * sees. Each test starts from init, which seeds the fake phone with two audio files and three
 * pictures, shows the window and reads the phone; cleanup drops the window and then the test's
 * temporary folder. setFreeKb and show put the window into a known state, and setFreeKb clears the
 * recorded calls, so later checks see only the command under test. A ModalDriver answers each file
 * dialog and records each message box, so modal steps run without a person.
 */
#include "media/CategoryModel.h"
#include "media/Messages.h"
#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <memory>
#include <sys/stat.h>

namespace
{

// The caption every phone message box must carry, converted once from the shared message text.
const QString kCaption = QString::fromUtf8(Messages::kBoxCaption);

// True only for the wait cursor that marks the phone's work on the window's thread; the busy
// cursor of an upload running elsewhere does not count.
bool busyCursorShown()
{
    const QCursor *cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

// The entry names in list order, so a whole listing can be compared in one line.
QByteArrayList names(const CategoryModel *model)
{
    QByteArrayList out;
    for (const auto &e : model->entries())
        out << e.name;
    return out;
}

} // namespace

// WindowFixture supplies the window w and the helpers that seed and read the fake phone.
class tst_Commands : public QObject, public WindowFixture
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString makeFile(const QString &name, int size)
    {
        // Every local file lives in the test's own temporary folder, which init creates and
        // cleanup removes.
        return makeLocalFile(QDir(dir->path()), name, size);
    }

    // A summary read that leaves this many free kilobytes as the figure.
    void setFreeKb(int kb)
    {
        // The summary reports bytes, while the window's figure is in kilobytes: setFreeKb(100)
        // stores 102400 bytes and expects 100.
        FakePhone::state().freeBytes = kb * 1024;
        w->ReadMobile();
        QCOMPARE(w->freeMemoryKb(), double(kb));
        // The summary read is cleared from the record, so summaryReads() later counts only reads
        // that the command itself caused.
        FakePhone::state().calls.clear();
    }

    void show(MediaCategory category)
    {
        w->ShowCategory(category);
        w->Timer1Timer(); // the intro panel goes at the next tick
    }

    // Clicks Open and types the name into the dialog, as a person would.
    void upload(ModalDriver &driver, const QString &typed)
    {
        // The lambda keeps its own copy of the name, because the dialog only opens after this
        // method has returned.
        driver.onDialog = [typed](QFileDialog *dialog) { ModalDriver::typeName(dialog, typed); };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
    }

    void clickEntry(TListBox *list, int row)
    {
        // The click lands in the middle of the row, in the viewport, where the list view takes its
        // mouse events.
        const QRect r = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

private slots:
    void init()
    {
        seedPhone({{"/a/mobile/audio/one.mp3", 1},
                   {"/a/mobile/audio/two.mp3", 2},
                   {"/a/mobile/picture/p0.gif", 3},
                   {"/a/mobile/picture/p1.gif", 4},
                   {"/a/mobile/picture/p2.gif", 5}});
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(showWindow());
        readPhone();
    }
    void cleanup()
    {
        // The window goes first, then the folder its dialog may still be showing.
        w.reset();
        dir.reset();
    }

    void uploadLandsInTheShownFolder()
    {
        show(MediaCategory::Picture);
        setFreeKb(100);
        // 51200 bytes against 100 KB free sits exactly at the edge that spaceRule checks.
        const QString path = makeFile("new.png", 51200);
        ModalDriver driver;
        upload(driver, path);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kUploaded));
        QCOMPARE(driver.boxes[0].title, kCaption);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(driver.boxes[0].modality, Qt::ApplicationModal);
        QCOMPARE(driver.boxes[0].buttonCount, 1);
        // An upload deletes any file of that name first, then creates, writes and closes it. The
        // write reports the size and the size less one: 51200 and 51199.
        QCOMPARE(FakePhone::phoneChanges(),
                 QStringList({"File_Delete(/a/mobile/picture/new.png)",
                              "File_Create(/a/mobile/picture/new.png,0)", "File_Write(51200,51199)",
                              "File_Close()"}));
        // A library without the optional calls: the same calls, none from the window's thread.
        QCOMPARE(FakePhone::state().changesOnMainThread, QStringList());
        QFile local(path);
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(FakePhone::state().written, local.readAll());
        QVERIFY(FakePhone::state().lastWriteHadZeroAfter);
        const CategoryModel *pictures = w->entries(MediaCategory::Picture);
        // The new file is appended after the existing pictures rather than sorted in among them.
        QCOMPARE(names(pictures), QByteArrayList({"p0.gif", "p1.gif", "p2.gif", "new.png"}));
        QCOMPARE(pictures->at(3).size, 51200u);
        QCOMPARE(pictures->at(3).secondValue, 0u);
        // After the upload the summary is read exactly once, to refresh the free figure.
        QCOMPARE(FakePhone::summaryReads(), 1);
    }

    void theDialogOffersTheCategoryFilter_data()
    {
        // category is the MediaCategory value as an int: 0 audio, 1 picture, 2 video. The refused
        // names show that each pattern must match the whole suffix: "f.mid" fails *.midi and
        // "h.mp3x" fails *.mp3.
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("audio") << 0 << "Audio (*.mp3,*.midi,*.imy,*.bas,*.amr)"
                               << QStringList({"a.mp3", "b.midi", "c.imy", "d.bas", "e.amr"})
                               << QStringList({"f.mid", "g.wav", "h.mp3x"});
        QTest::newRow("picture") << 1 << "Grafic (*.gif,*.jpg,*.png,*.jpeg,*.emp,*.ems,*.wbmp)"
                                 << QStringList({"a.gif", "b.jpg", "c.png", "d.jpeg", "e.emp",
                                                 "f.ems", "g.wbmp"})
                                 << QStringList({"h.bmp", "i.tif"});
        QTest::newRow("video") << 2 << "Video (*.3gp,*.mp4" << QStringList({"a.3gp", "b.mp4"})
                               << QStringList({"c.avi"});
    }
    void theDialogOffersTheCategoryFilter()
    {
        QFETCH(int, category);
        QFETCH(QString, shown);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, refused);
        for (const QString &name : accepted + refused)
            makeFile(name, 1);
        show(MediaCategory(category));
        ModalDriver driver;
        QString display;
        QStringList listed;
        // The checks run inside the dialog while it is open; afterwards it is rejected, so nothing
        // is uploaded.
        driver.onDialog = [&](QFileDialog *dialog) {
            QCOMPARE(dialog->objectName(), QString("OpenDialog1"));
            QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
            QVERIFY(dialog->isSizeGripEnabled());
            display = dialog->findChild<QComboBox *>("fileTypeCombo")->currentText();
            dialog->setDirectory(dir->path());
            auto *view = dialog->findChild<QAbstractItemView *>("listView");
            // The dialog fills its list in the background, so the row count is waited for rather
            // than read at once.
            QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), accepted.size());
            for (int r = 0; r < accepted.size(); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
            dialog->reject();
        };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.dialogsSeen, 1);
        QCOMPARE(display, shown);
        // The dialog's row order is not part of the rule, so both lists are compared sorted.
        listed.sort();
        QCOMPARE(listed, accepted);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
    }

    void spaceRule_data()
    {
        QTest::addColumn<int>("freeKb");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("uploaded");
        // Together with missingFile these rows fix the boundary: 51200 bytes with 102400 free
        // passes, one byte more is refused.
        QTest::newRow("51200 of 100") << 100 << 51200 << true;
        QTest::newRow("51201 of 100") << 100 << 51201 << false;
        // freeKb 0 skips setFreeKb, so no summary is read in this test, and even an empty file is
        // refused.
        QTest::newRow("no summary yet") << 0 << 0 << false;
    }
    void spaceRule()
    {
        QFETCH(int, freeKb);
        QFETCH(int, size);
        QFETCH(bool, uploaded);
        show(MediaCategory::Audio);
        // setFreeKb is skipped for the "no summary yet" row.
        if (freeKb)
            setFreeKb(freeKb);
        ModalDriver driver;
        upload(driver, makeFile("x.mp3", size));
        QTRY_COMPARE(driver.boxes.size(), 1);
        // A refused upload must leave the phone untouched and the audio list at its two seeded
        // entries.
        if (uploaded) {
            QCOMPARE(driver.boxes[0].icon, QMessageBox::Information);
        } else {
            QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kNoSpace));
            QCOMPARE(driver.boxes[0].title, kCaption);
            QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
            QVERIFY(FakePhone::phoneChanges().isEmpty());
            QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
        }
    }

    void missingFile_data()
    {
        QTest::addColumn<int>("freeKb");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("errorBox");
        // A missing file still passes the space check at 50 KB free, so the person learns the file
        // is not there, in a box with the application's own title. At 49 KB the space check
        // refuses first, with the phone caption.
        QTest::newRow("figure 50") << 50 << "File not found." << true;
        QTest::newRow("figure 49") << 49 << QString::fromUtf8(Messages::kNoSpace) << false;
    }
    void missingFile()
    {
        QFETCH(int, freeKb);
        QFETCH(QString, text);
        QFETCH(bool, errorBox);
        show(MediaCategory::Audio);
        setFreeKb(freeKb);
        ModalDriver driver;
        upload(driver, dir->filePath("nothing.mp3"));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, text);
        QCOMPARE(driver.boxes[0].title,
                 errorBox ? TApplication::titleFor(QCoreApplication::applicationFilePath())
                          : kCaption);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
        // Neither outcome reads the summary again, since nothing reached the phone.
        QCOMPARE(FakePhone::summaryReads(), 0);
    }

    void localFileErrorsLeaveThePhoneAlone_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing folder on the way") << "none/x.mp3"
                                                   << "Invalid filename.";
        // A FIFO has no size to refuse, and reading it would wait for a writer forever.
        QTest::newRow("a FIFO") << "fifo.mp3"
                                << "File access denied.";
    }
    void localFileErrorsLeaveThePhoneAlone()
    {
        QFETCH(QString, relative);
        QFETCH(QString, text);
        if (relative.startsWith("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(dir->filePath(relative)).constData(), 0600), 0);
        show(MediaCategory::Audio);
        setFreeKb(1000);
        ModalDriver driver;
        upload(driver, dir->filePath(relative));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, text);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
    }

    void emptyFile()
    {
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver;
        upload(driver, makeFile("empty.mp3", 0));
        QTRY_COMPARE(driver.boxes.size(), 1);
        // The second figure is the size less one, so an empty file writes (0,-1) and still gets
        // its terminating zero.
        QVERIFY(FakePhone::callsNamed("File_Write").contains("File_Write(0,-1)"));
        QVERIFY(FakePhone::state().lastWriteHadZeroAfter);
        // The new file is appended as the third audio entry, after the two seeded ones.
        QCOMPARE(w->entries(MediaCategory::Audio)->at(2).size, 0u);
    }

    void cancellingChangesNothing()
    {
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver; // no answer prepared: the dialog is cancelled
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.dialogsSeen, 1);
        // The short wait gives a late box or phone call time to show up; none may, not even a
        // summary read.
        QTest::qWait(50);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(FakePhone::state().calls.isEmpty());
    }

    void openBeforeAnyCategoryOpensNoDialog()
    {
        // A fresh window on a reset phone has shown no category, so Open has no folder to send to
        // and must not open the dialog.
        w.reset();
        FakePhone::reset();
        w = std::make_unique<TOne>();
        ModalDriver driver;
        w->LoadLabClick();
        QTest::qWait(50);
        QCOMPARE(driver.dialogsSeen, 0);
    }

    void audioFolderWhateverThePrefix()
    {
        // The explicit length keeps the leading NUL byte, which a plain string literal would treat
        // as its end.
        FakePhone::state().volume = QByteArray("\0/c", 3);
        show(MediaCategory::Audio);
        setFreeKb(100);
        QCOMPARE(w->volumePrefix(), QByteArray("/c/"));
        ModalDriver driver;
        upload(driver, makeFile("tone.mp3", 10));
        QTRY_COMPARE(driver.boxes.size(), 1);
        // The volume prefix the window reports does not change the folder an audio upload goes to.
        QCOMPARE(FakePhone::state().createdPath, QByteArray("/a/mobile/audio/tone.mp3"));
    }

    void noPhoneNoUpload_data()
    {
        QTest::addColumn<bool>("unplugWhileChoosing");
        QTest::newRow("no phone when Open is clicked") << false;
        QTest::newRow("unplugged while the dialog is open") << true;
    }
    void noPhoneNoUpload()
    {
        QFETCH(bool, unplugWhileChoosing);
        show(MediaCategory::Audio);
        setFreeKb(100);
        const QString path = makeFile("x.mp3", 1000);
        ModalDriver driver;
        // With the phone unplugged before the click, no dialog opens at all. Unplugged while the
        // dialog is open, the connection is checked again once a name has been chosen.
        if (unplugWhileChoosing) {
            driver.onDialog = [path](QFileDialog *dialog) {
                FakePhone::state().status = 0;
                ModalDriver::typeName(dialog, path);
            };
        } else {
            FakePhone::state().status = 0; // unplugged after the last summary read
        }
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.dialogsSeen, unplugWhileChoosing ? 1 : 0);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kNotConnected));
        QCOMPARE(driver.boxes[0].title, kCaption);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
    }

    // The phone took less than the whole file, or said it did and kept something else: the
    // person is told, and the list shows what the phone holds under that name.
    void aFailedUploadSaysSo_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArrayList>("listed");
        QTest::addColumn<int>("listedSize");
        // A refused create has already deleted the old two.mp3, so the list loses it. A refused
        // write leaves a partial file under that name, listed at the size the phone reports.
        const QByteArrayList without{"one.mp3"};
        const QByteArrayList with{"one.mp3", "two.mp3"};
        // Every way to fail is in tst_PhoneCommands; here, that the window shows each outcome.
        QTest::newRow("create refused") << "create" << without << 0;
        QTest::newRow("write refused") << "write" << with << 500;
    }
    void aFailedUploadSaysSo()
    {
        QFETCH(QString, fault);
        QFETCH(QByteArrayList, listed);
        QFETCH(int, listedSize);
        FakePhone::State &phone = FakePhone::state();
        // Only the first two branches have rows here.
        if (fault == "create") {
            phone.createAnswer = -1;
        } else if (fault == "write") {
            // The library kept half the file before it gave up.
            phone.writeAnswer = -1;
            // With 1000 bytes sent and 500 taken off, the phone lists two.mp3 at 500 bytes, the
            // listedSize of the write row.
            phone.storedSizeChange = -500;
        } else if (fault == "close") {
            phone.closeAnswer = -1;
        } else if (fault == "nothing stored") {
            phone.storeOnClose = false;
        } else {
            phone.storedSizeChange = -1;
        }
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver;
        upload(driver, makeFile("two.mp3", 1000)); // replaces a listed file
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kNotUploaded));
        QCOMPARE(driver.boxes[0].title, kCaption);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(driver.boxes[0].buttonCount, 1);
        QVERIFY(FakePhone::phoneChanges().startsWith("File_Delete(/a/mobile/audio/two.mp3)"));
        // A refused create leaves nothing open to write to or close.
        QCOMPARE(FakePhone::callsNamed("File_Write").size(), fault == "create" ? 0 : 1);
        QCOMPARE(FakePhone::callsNamed("File_Close").size(), fault == "create" ? 0 : 1);
        const CategoryModel *audio = w->entries(MediaCategory::Audio);
        QCOMPARE(names(audio), listed);
        // listedSize only means something when two.mp3 is still listed.
        if (listed.size() > 1)
            QCOMPARE(audio->at(1).size, std::uint32_t(listedSize));
        // Even a failed upload reads the summary once, so the free figure matches what the phone
        // now holds.
        QCOMPARE(FakePhone::summaryReads(), 1);
    }

    // Each Open starts from an empty name, so Enter cannot send the last file again.
    void theOpenDialogStartsEmptyEveryTime()
    {
        show(MediaCategory::Audio);
        setFreeKb(1000);
        ModalDriver driver;
        upload(driver, makeFile("first.mp3", 10));
        QTRY_COMPARE(driver.boxes.size(), 1);
        // Only calls made by the second opening are looked at.
        FakePhone::state().calls.clear();

        QString nameField = QStringLiteral("unread");
        QString folder;
        bool stayedOpen = false;
        driver.onDialog = [&](QFileDialog *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            nameField = edit->text();
            folder = dialog->directory().absolutePath();
            // Return in an empty name field must not accept the dialog; after a short wait it must
            // still be visible.
            QTest::keyClick(edit, Qt::Key_Return);
            QTest::qWait(50);
            stayedOpen = dialog->isVisible();
            dialog->reject();
        };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        // The driver counts dialogs and keeps boxes across both openings: two dialogs seen, but
        // still the single box from the first upload.
        QTRY_COMPARE(driver.dialogsSeen, 2);
        QCOMPARE(nameField, QString());
        QCOMPARE(folder, QDir(dir->path()).absolutePath()); // where the person last browsed
        QVERIFY(stayedOpen);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
        QCOMPARE(driver.boxes.size(), 1);
    }

    void uploadingAListedNameUpdatesItsEntry()
    {
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver;
        // two.mp3 is already listed, so its entry is updated in place instead of a second one
        // being added.
        upload(driver, makeFile("two.mp3", 77));
        QTRY_COMPARE(driver.boxes.size(), 1);
        const CategoryModel *audio = w->entries(MediaCategory::Audio);
        QCOMPARE(names(audio), QByteArrayList({"one.mp3", "two.mp3"}));
        QCOMPARE(audio->at(1).size, 77u);
    }

    void namesThePhoneCannotSpellAreRefused()
    {
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver;
        // Characters that the phone's encoding cannot hold refuse the upload before any call
        // reaches the phone.
        upload(driver, makeFile(QString::fromUtf8("日本.mp3"), 10));
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString("Invalid filename."));
        QVERIFY(FakePhone::phoneChanges().isEmpty());

        // Cyrillic is the phone's own and goes through as 1251 bytes.
        upload(driver, makeFile(QString::fromUtf8("Звонок.mp3"), 10));
        // The same driver keeps the earlier box, so the second upload's box is at index 1.
        QTRY_COMPARE(driver.boxes.size(), 2);
        QCOMPARE(driver.boxes[1].text, QString::fromUtf8(Messages::kUploaded));
        QCOMPARE(FakePhone::state().createdPath,
                 QByteArray("/a/mobile/audio/\xC7\xE2\xEE\xED\xEE\xEA.mp3"));
    }

    void selectionByMouseAndKeyboard()
    {
        show(MediaCategory::Picture);
        clickEntry(w->ListBox2, 2);
        QCOMPARE(w->selection().position, 2);
        QCOMPARE(w->selection().path.value_or("none"), QByteArray("/a/mobile/picture/p2.gif"));
        // The keyboard moves the selection just as a click does, and the path follows the row.
        QTest::keyClick(w->ListBox2, Qt::Key_Up);
        QCOMPARE(w->selection().position, 1);
        QCOMPARE(w->selection().path.value_or("none"), QByteArray("/a/mobile/picture/p1.gif"));
    }

    void deleteRemovesTheSelectedFile()
    {
        show(MediaCategory::Audio);
        clickEntry(w->ListBox1, 1);
        QTest::mouseClick(w->DelLab, Qt::LeftButton);
        QCOMPARE(FakePhone::phoneChanges(), QStringList({"File_Delete(/a/mobile/audio/two.mp3)"}));
        QCOMPARE(names(w->entries(MediaCategory::Audio)), QByteArrayList({"one.mp3"}));
        QCOMPARE(FakePhone::summaryReads(), 1);
        // The list changed: the old selection names nothing any more.
        FakePhone::state().calls.clear();
        // The selection was made on the old list, so after the delete it no longer matches
        // anything and a second Delete sends nothing.
        w->DelLabClick();
        QVERIFY(FakePhone::phoneChanges().isEmpty());
    }

    // However a row came to be highlighted, Delete acts on that row and on nothing else; with
    // no row highlighted it deletes nothing.
    void deleteActsOnTheHighlightedRow_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("highlighted"); // -1 for none
        QTest::newRow("click") << "click 1" << 1;
        QTest::newRow("press on 0, drag to 2, release") << "drag 0 2" << 2;
        QTest::newRow("click 0, then right click 2") << "click 0|right 2" << 2;
        QTest::newRow("click 2, keyboard up") << "click 2|up" << 1;
        QTest::newRow("click 1, ctrl+click 1 clears") << "click 1|ctrl 1" << -1;
        QTest::newRow("click 0, ctrl+click 2") << "click 0|ctrl 2" << 2;
        QTest::newRow("click 0, wheel, click 2") << "click 0|wheel|click 2" << 2;
    }
    void deleteActsOnTheHighlightedRow()
    {
        QFETCH(QString, gesture);
        QFETCH(int, highlighted);
        show(MediaCategory::Picture);
        TListBox *list = w->ListBox2;
        // The centre of a row's rectangle, in viewport coordinates.
        const auto at = [list](int row) {
            return list->visualRect(list->model()->index(row, 0)).center();
        };
        // Each gesture is steps separated by "|", each step a word and up to two row numbers. A
        // missing number reads as 0, which "up" and "wheel" ignore.
        for (const QString &step : gesture.split('|')) {
            const QStringList words = step.split(' ');
            const int row = words.value(1).toInt();
            if (words[0] == "click") {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(row));
            } else if (words[0] == "right") {
                QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at(row));
            } else if (words[0] == "ctrl") {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at(row));
            } else if (words[0] == "up") {
                QTest::keyClick(list, Qt::Key_Up);
            } else if (words[0] == "wheel") {
                // One wheel notch downwards, sent straight to the viewport.
                QWheelEvent wheel(at(0), list->viewport()->mapToGlobal(at(0)), {}, {0, -120},
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(list->viewport(), &wheel);
            } else if (words[0] == "drag") {
                const int to = words.value(2).toInt();
                QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(row));
                // The drag passes the row in between, (0 + 2) / 2 = 1, before it ends on the last
                // row.
                QTest::mouseMove(list->viewport(), at((row + to) / 2));
                QTest::mouseMove(list->viewport(), at(to));
                QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(to));
            }
        }
        // The highlight is checked before Delete, so a failure here separates a wrong highlight
        // from a wrong delete.
        QCOMPARE(list->highlightedRow(), highlighted);
        FakePhone::state().calls.clear();
        QTest::mouseClick(w->DelLab, Qt::LeftButton);
        const QByteArrayList all{"p0.gif", "p1.gif", "p2.gif"};
        if (highlighted < 0) {
            QVERIFY(FakePhone::phoneChanges().isEmpty());
            QCOMPARE(names(w->entries(MediaCategory::Picture)), all);
        } else {
            QCOMPARE(FakePhone::phoneChanges(),
                     QStringList({"File_Delete(/a/mobile/picture/" + all[highlighted] + ")"}));
            QByteArrayList left = all;
            left.removeAt(highlighted);
            QCOMPARE(names(w->entries(MediaCategory::Picture)), left);
        }
    }

    void aRefusedDeleteKeepsTheEntry()
    {
        // Any delete answers 1, which the window takes as a refusal.
        FakePhone::state().deleteAnswer = [](const char *) { return 1; };
        show(MediaCategory::Audio);
        clickEntry(w->ListBox1, 0);
        w->DelLabClick();
        QCOMPARE(FakePhone::phoneChanges(), QStringList({"File_Delete(/a/mobile/audio/one.mp3)"}));
        // The refused file stays listed and no summary is read, since nothing changed on the
        // phone.
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
        QCOMPARE(FakePhone::summaryReads(), 0);
    }

    void deleteWithoutAValidSelectionDoesNothing_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::newRow("nothing selected yet") << 0;
        QTest::newRow("selected in another category") << 1;
        QTest::newRow("list read again since") << 2;
        QTest::newRow("list emptied by the poll") << 3;
        QTest::newRow("no category shown") << 4;
    }
    void deleteWithoutAValidSelectionDoesNothing()
    {
        QFETCH(int, scenario);
        // Scenario 4 needs a fresh window that has never shown a category, so it runs apart from
        // the others.
        if (scenario == 4) {
            w.reset();
            w = std::make_unique<TOne>();
            w->DelLabClick();
            // No delete call may reach the phone, not even one with a null path.
            QVERIFY(!FakePhone::state().deleteGotNull);
            QVERIFY(FakePhone::phoneChanges().isEmpty());
            return;
        }
        show(MediaCategory::Audio);
        if (scenario == 1) {
            show(MediaCategory::Picture);
            clickEntry(w->ListBox2, 1);
            show(MediaCategory::Audio);
        } else if (scenario == 2) {
            clickEntry(w->ListBox1, 1);
            w->ReadPhLabClick();
        } else if (scenario == 3) {
            clickEntry(w->ListBox1, 1);
            // A poll while the phone reports itself unplugged empties the list; the status is
            // restored at once, so only the stale selection remains.
            FakePhone::state().status = 0;
            w->Timer1Timer();
            FakePhone::state().status = 1;
        }
        FakePhone::state().calls.clear();
        w->DelLabClick();
        QVERIFY(!FakePhone::state().deleteGotNull);
        QVERIFY(FakePhone::phoneChanges().isEmpty());
    }

    void updateDeletesTheToneDatabaseAndRestarts()
    {
        setFreeKb(100); // the summary sets the prefix "/a/"
        w->UpdateLabClick();
        // Both tone database files are deleted under the summary's prefix before the phone
        // restarts, and the summary is not read after the restart.
        QCOMPARE(FakePhone::phoneChanges(),
                 QStringList({"File_Delete(/a/mobile/audio/MyToneDB.db)",
                              "File_Delete(/a/mobile/audio/TempToneDB.db)", "P2K_Restart()"}));
        QCOMPARE(FakePhone::summaryReads(), 0);
    }

    // The phone's work shows the busy cursor; every box, and whatever follows, the usual one.
    // An upload runs off the window's thread, which meanwhile shows the arrow with the busy
    // sign: the window still answers.
    void busyCursorWhileThePhoneWorks_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("boxes");
        QTest::newRow("Read Phone") << "ReadPhLab" << 0;
        QTest::newRow("Open") << "LoadLab" << 1;
        QTest::newRow("Delete") << "DelLab" << 0;
        QTest::newRow("Update") << "UpdateLab" << 0;
        QTest::newRow("Close") << "CloseLab" << 0;
        QTest::newRow("drop") << "drop" << 1;
    }
    void busyCursorWhileThePhoneWorks()
    {
        QFETCH(QString, command);
        QFETCH(int, boxes);
        // Open and drop are the two uploads; their writes are held so the cursor can be looked at
        // while the upload waits.
        const bool uploads = command == "LoadLab" || command == "drop";
        show(MediaCategory::Audio);
        setFreeKb(100);
        clickEntry(w->ListBox1, 1);
        QStringList idleCalls, offThread;
        int busyCalls = 0;
        // Each phone call is sorted by where it ran: off the window's thread, under the wait
        // cursor, or with neither. The last group must stay empty.
        FakePhone::state().onCall = [&](const QString &call) {
            if (QThread::currentThread() != qApp->thread())
                offThread << call; // the upload's thread; only it touches this list meanwhile
            else if (busyCursorShown())
                ++busyCalls;
            else
                idleCalls << call;
        };
        FakePhone::state().holdWrites = uploads;
        ModalDriver driver;
        bool busyUnderABox = false;
        // Records whether the wait cursor is still up while a box is shown; it must not be.
        driver.whileBoxShown = [&] { busyUnderABox = busyCursorShown(); };
        const QString path = makeFile("x.mp3", 10);
        if (command == "LoadLab") {
            upload(driver, path);
        } else if (command == "drop") {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            // A drop goes where the drag entered.
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(w->ListBox1->viewport(), &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(w->ListBox1->viewport(), &drop);
        } else {
            // Every other command is the label with that object name.
            QTest::mouseClick(w->findChild<TXPLabel *>(command), Qt::LeftButton);
        }
        if (uploads) {
            // While the held write waits on the upload's thread, the window shows the busy cursor,
            // not the wait cursor.
            QTRY_VERIFY(FakePhone::state().writeHeld);
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
            FakePhone::releaseWrites();
        }
        QTRY_COMPARE(driver.boxes.size(), boxes);
        QTRY_VERIFY(busyCalls > 0);
        // A short wait lets any late call land before the call lists are compared.
        QTest::qWait(20);
        QCOMPARE(idleCalls, QStringList());
        // Only uploads make calls off the window's thread.
        QCOMPARE(offThread.isEmpty(), !uploads);
        QVERIFY(!busyUnderABox);
        // When everything is done, no override cursor is left behind.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void busyCursorIsGoneAfterAnError_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("listing count out of range") << "count"
                                                    << "Range check error.";
        QTest::newRow("local file gone") << "gone"
                                         << "File not found.";
    }
    void busyCursorIsGoneAfterAnError()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        show(MediaCategory::Audio);
        setFreeKb(100);
        ModalDriver driver;
        // It starts true, so the check fails unless a box was really shown and saw no wait cursor.
        bool busyUnderTheBox = true;
        driver.whileBoxShown = [&] { busyUnderTheBox = busyCursorShown(); };
        if (fault == "count") {
            // A count of -1 from the listing makes Read Phone fail with a range error.
            FakePhone::state().useCountOverride = true;
            FakePhone::state().countOverride = -1;
            QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        } else {
            upload(driver, dir->filePath("gone.mp3"));
        }
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, text);
        QVERIFY(!busyUnderTheBox);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    void closeRestartsThePhoneEvenWhenDisconnected_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("connected") << 1;
        QTest::newRow("disconnected") << 0;
    }
    void closeRestartsThePhoneEvenWhenDisconnected()
    {
        QFETCH(int, status);
        FakePhone::state().status = status;
        // Close restarts the phone whatever its status says, then hides the window.
        QTest::mouseClick(w->CloseLab, Qt::LeftButton);
        QCOMPARE(FakePhone::phoneChanges(), QStringList({"P2K_Restart()"}));
        QVERIFY(!w->isVisible());
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Commands)

#include "tst_Commands.moc"
