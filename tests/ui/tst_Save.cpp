// Saving off the phone as the window does it: the row's menu and the keys, the save dialog and
// its name, the question about a local file of the same name, the save as a transfer (progress,
// cancel, nothing half-written left), and a library that cannot read, which shows none of it.
#include "media/CategoryModel.h"
#include "media/Messages.h"
#include "media/Save.h"
#include "media/TransferText.h"
#include "media/TransferWorker.h"
#include "phone/PhoneText.h"
#include "phone/TransferCalls.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/ProgressLine.h"
#include "ui/XPLabel.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDirIterator>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <memory>

namespace
{

constexpr int kMiB = 1 << 20;
const QByteArray kAudio = "/a/mobile/audio/";

QString note(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

void writeLocal(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file below the folder, hidden ones too, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

QMenu *shownMenu(const TOne *window)
{
    QMenu *menu = window->findChild<QMenu *>(QStringLiteral("RowMenu"));
    return menu && menu->isVisible() ? menu : nullptr;
}

} // namespace

class tst_Save : public QObject, public WindowFixture
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    void *minimal = nullptr;

    QString local(const QString &name) const { return dir->filePath(name); }

    void withoutFileRead()
    {
        if (!minimal)
            minimal = ::dlopen(MINIMAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(minimal, ::dlerror());
        TransferCalls::bind(minimal);
    }

    // Highlights the row as a click on it does; a right-click then asks for the menu, as the
    // window system follows a right-click with a context menu event.
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton)
    {
        QWidget *viewport = w->ListBox1->viewport();
        const QPoint at = w->ListBox1->visualRect(w->ListBox1->model()->index(row, 0)).center();
        QTest::mouseClick(viewport, button, {}, at);
        if (button == Qt::RightButton) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &menu);
        }
    }

    // A key as a person presses it: on the window, which a closed dialog gave back the focus to.
    void press(QKeyCombination keys)
    {
        if (!w->isActiveWindow()) {
            w->activateWindow();
            QTRY_VERIFY(w->isActiveWindow());
        }
        // A dialog that has closed may still hold the application's focus here.
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != w.get())
            target = w->ListBox1;
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
    }

    // Ctrl+S on the row, the save dialog answered with this local path.
    void saveRowAs(int row, const QString &path, ModalDriver &driver)
    {
        clickRow(row);
        driver.onDialog = [path](QFileDialog *d) { choose(d, path); };
        press(Layout::kSaveKeys);
    }

    // The dialog answered with this path: its folder browsed to, its name picked, then Save
    // or Choose.
    static void choose(QFileDialog *d, const QString &path)
    {
        const QFileInfo chosen(path);
        d->setDirectory(chosen.absolutePath());
        d->selectFile(chosen.fileName());
        static_cast<QDialog *>(d)->accept();
    }

    // Ctrl+Shift+S, the folder dialog answered with this folder.
    static void answerFolder(ModalDriver &driver, const QString &folder)
    {
        driver.onDialog = [folder](QFileDialog *d) {
            d->setDirectory(folder);
            static_cast<QDialog *>(d)->accept();
        };
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        seedPhone({{"/a/mobile/audio/one.mp3", 1000}, {"/a/mobile/audio/two.mp3", 3000}}, 100000);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(showWindow());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        readPhone();
        w->ReadMobile();
        w->ShowCategory(MediaCategory::Audio);
        w->Timer1Timer();
        w->ListBox1->setFocus();
    }
    void cleanup()
    {
        FakePhone::releaseReads();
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

    // The saved file holds exactly the phone's bytes, whole or in many pieces, read off the
    // window's thread; the phone is not changed and the hint line says where it went.
    void bytesSavedEqualThePhones_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        QTest::newRow("a small file") << 1000 << (1 << 20);
        QTest::newRow("an empty file") << 0 << (1 << 20);
        QTest::newRow("many odd pieces") << 100003 << 7919;
        QTest::newRow("several megabytes") << 5 * kMiB + 17 << (1 << 20);
    }
    void bytesSavedEqualThePhones()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        FakePhone::State &phone = FakePhone::state();
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + i / 509);
        phone.contents.insert(kAudio + "two.mp3", bytes);
        phone.readPiece = piece;
        phone.calls.clear();
        ModalDriver driver;
        saveRowAs(1, local("copy.mp3"), driver);
        QTRY_VERIFY(driver.dialogsSeen == 1 && !w->transferUnderWay());
        QCOMPARE(contentOf(local("copy.mp3")), bytes);
        QCOMPARE(filesBelow(dir->path()), QStringList{"copy.mp3"});
        QVERIFY(driver.boxes.isEmpty());
        QCOMPARE(w->hintLineText(), QString("Saved copy.mp3"));
        QCOMPARE(FakePhone::callsNamed("File_Read"),
                 QStringList{"File_Read(/a/mobile/audio/two.mp3)"});
        QCOMPARE(FakePhone::phoneChanges(), QStringList());
        QCOMPARE(phone.readsOnMainThread, QStringList());
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
    }

    // The dialog offers the phone's name for the file in UTF-8: the phone's code page and the
    // library's escapes decoded, and what a local name cannot hold replaced.
    void theDialogOffersThePhonesName_data()
    {
        QTest::addColumn<QByteArray>("phoneName");
        QTest::addColumn<QString>("offered");
        QTest::newRow("plain") << QByteArray("tone.mp3") << "tone.mp3";
        QTest::newRow("the phone's code page")
            << QByteArray("\xA8\xEB\xEA\xE0.mp3") << QString::fromUtf8("Ёлка.mp3");
        QTest::newRow("escaped: beyond the code page")
            << QByteArray("~65E5;~672C;~1F3B5;.mp3") << QString::fromUtf8("日本🎵.mp3");
        QTest::newRow("escaped: the escape character itself")
            << QByteArray("a~007E;b.mp3") << "a~b.mp3";
        QTest::newRow("escaped: a slash") << QByteArray("AC~002F;DC.mp3") << "AC_DC.mp3";
        QTest::newRow("escaped: a control character")
            << QByteArray("tab~0009;.mp3") << QString("tab\t.mp3");
        QTest::newRow("a tilde that starts no escape") << QByteArray("~12;x.mp3") << "~12;x.mp3";
        QTest::newRow("escaped: a stray byte")
            << QByteArray("x~DCFF;.mp3")
            << QString("x") + QChar(QChar::ReplacementCharacter) + ".mp3";
    }
    void theDialogOffersThePhonesName()
    {
        QFETCH(QByteArray, phoneName);
        QFETCH(QString, offered);
        seedPhone({{(kAudio + phoneName).constData(), 10}}, 100000);
        readPhone();
        ModalDriver driver;
        QString shownName, shownFolder;
        clickRow(0);
        driver.onDialog = [&](QFileDialog *d) {
            shownName = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            shownFolder = d->directory().absolutePath();
            d->setDirectory(dir->path());
            static_cast<QDialog *>(d)->accept(); // as its Save or Choose button does
        };
        press(Layout::kSaveKeys);
        QTRY_VERIFY(driver.dialogsSeen == 1 && !w->transferUnderWay());
        QCOMPARE(shownName, offered);
        QCOMPARE(shownFolder, QDir(Save::defaultFolder(MediaCategory::Audio)).absolutePath());
        QCOMPARE(contentOf(local(offered)), FakePhone::bytesOf(kAudio + phoneName));

        // The next save opens where this one went.
        driver.onDialog = [&](QFileDialog *d) {
            shownFolder = d->directory().absolutePath();
            d->reject();
        };
        press(Layout::kSaveKeys);
        QTRY_COMPARE(driver.dialogsSeen, 2);
        QCOMPARE(shownFolder, QDir(dir->path()).absolutePath());
    }

    // A local file of the same name is never overwritten without the person's answer.
    void anExistingFileIsAskedAbout_data()
    {
        QTest::addColumn<QString>("answer"); // a button's caption, or "Esc"
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("kept"); // what "two.mp3" holds afterwards: old or new
        QTest::addColumn<bool>("read");
        QTest::newRow("Replace") << "Replace" << QStringList{"two.mp3"} << QByteArray("new")
                                 << true;
        QTest::newRow("Keep both")
            << "Keep both" << QStringList{"two (2).mp3", "two.mp3"} << QByteArray("old") << true;
        QTest::newRow("Skip") << "Skip" << QStringList{"two.mp3"} << QByteArray("old") << false;
        QTest::newRow("Esc skips") << "Esc" << QStringList{"two.mp3"} << QByteArray("old") << false;
    }
    void anExistingFileIsAskedAbout()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, files);
        QFETCH(QByteArray, kept);
        QFETCH(bool, read);
        writeLocal(local("two.mp3"), "the old local file");
        const QByteArray phoneBytes = FakePhone::bytesOf(kAudio + "two.mp3");
        ModalDriver driver;
        QString question;
        int checkBoxes = 0;
        driver.onQuestion = [&](QMessageBox *box) {
            question = box->text();
            checkBoxes += box->checkBox() ? 1 : 0;
            if (answer == "Esc")
                QTest::keyClick(box, Qt::Key_Escape);
            else
                ModalDriver::press(box, answer);
        };
        FakePhone::state().calls.clear();
        saveRowAs(1, local("two.mp3"), driver);
        QTRY_VERIFY(driver.boxes.size() == 1 && !w->transferUnderWay());
        QCOMPARE(question, QString("A file named \"two.mp3\" is already in %1.")
                               .arg(QDir::toNativeSeparators(QDir(dir->path()).absolutePath())));
        QCOMPARE(checkBoxes, 0); // one file: nothing to apply to all
        QCOMPARE(filesBelow(dir->path()), files);
        QCOMPARE(contentOf(local("two.mp3")),
                 kept == "new" ? phoneBytes : QByteArray("the old local file"));
        if (files.contains("two (2).mp3"))
            QCOMPARE(contentOf(local("two (2).mp3")), phoneBytes);
        QCOMPARE(FakePhone::callsNamed("File_Read").size(), read ? 1 : 0);
    }

    // Esc, a click on the bar, the phone going or failing halfway: nothing stays where the
    // person asked, not even a file that was there and was to be replaced.
    void aStoppedSaveLeavesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("replacing");
        QTest::newRow("Esc") << "Esc" << false;
        QTest::newRow("a click on the bar") << "click" << false;
        QTest::newRow("Esc while replacing") << "Esc" << true;
        QTest::newRow("the phone unplugged") << "unplug" << false;
        QTest::newRow("the phone fails halfway") << "fail" << false;
    }
    void aStoppedSaveLeavesNothing()
    {
        QFETCH(QString, how);
        QFETCH(bool, replacing);
        FakePhone::State &phone = FakePhone::state();
        phone.contents.insert(kAudio + "two.mp3", QByteArray(9 * kMiB, 'p'));
        if (how == "fail")
            phone.failReadAfter = 3 * kMiB + 5;
        else
            phone.holdReads = true;
        if (replacing)
            writeLocal(local("two.mp3"), "the old local file");
        ModalDriver driver;
        driver.onQuestion = [](QMessageBox *box) { ModalDriver::press(box, "Replace"); };
        saveRowAs(1, local("two.mp3"), driver);
        if (how != "fail") {
            QTRY_VERIFY(phone.readHeld);
            // The first piece is written by now: there is something to leave behind.
            QTRY_VERIFY(w->ProgressLine->isVisible());
        }
        if (how == "Esc")
            press(QKeyCombination(Qt::Key_Escape));
        else if (how == "click")
            QTest::mouseClick(w->ProgressLine, Qt::LeftButton);
        else if (how == "unplug") {
            phone.status = 0;
            w->Timer1Timer();
        }
        QTRY_VERIFY(!w->transferUnderWay());
        QCOMPARE(filesBelow(dir->path()), replacing ? QStringList{"two.mp3"} : QStringList());
        if (replacing)
            QCOMPARE(contentOf(local("two.mp3")), QByteArray("the old local file"));
        if (how == "Esc" || how == "click") {
            QVERIFY(phone.calls.contains("P2K_Cancel()"));
            QTRY_COMPARE(w->HintLab->Caption(), note(Messages::kSaveCancelled));
            QTest::qWait(50);
            QCOMPARE(driver.boxes.size(), replacing ? 1 : 0); // only the question
        } else {
            const QString why =
                note(how == "unplug" ? Messages::kWhyUnpluggedSave : Messages::kWhyNotSent);
            QTRY_COMPARE(driver.boxes.size(), 1);
            QCOMPARE(driver.boxes.last().text, TransferText::notSaved({{"two.mp3", why}}));
            QCOMPARE(driver.boxes.last().icon, QMessageBox::Critical);
        }
        QCOMPARE(FakePhone::phoneChanges(), QStringList());
    }

    // Every file of the category on view, into a chosen folder with the phone's subfolders;
    // names from the phone cannot climb out of it; one question serves all when the person
    // says so.
    void saveAllKeepsTheSubfolders()
    {
        seedPhone({{"/a/mobile/audio/a.mp3", 10},
                   {"/a/mobile/audio/sub/b.mp3", 20},
                   {"/a/mobile/audio/sub/deeper/c.mp3", 30},
                   {"/a/mobile/audio/~002E;~002E;/up.mp3", 40},
                   {"/a/mobile/audio/..~002F;..~002F;out.mp3", 50},
                   {"/a/mobile/picture/not-this.jpg", 60}},
                  100000);
        readPhone();
        const QString into = local("into");
        writeLocal(into + "/a.mp3", "old a");
        writeLocal(into + "/sub/b.mp3", "old b");
        ModalDriver driver;
        answerFolder(driver, into);
        int questions = 0;
        bool applyToAllOffered = false;
        driver.onQuestion = [&](QMessageBox *box) {
            ++questions;
            applyToAllOffered = box->checkBox() != nullptr;
            ModalDriver::press(box, "Keep both", true);
        };
        FakePhone::state().calls.clear();
        press(Layout::kSaveAllKeys);
        QTRY_VERIFY(driver.dialogsSeen == 1 && !w->transferUnderWay());
        QCOMPARE(questions, 1);
        QVERIFY(applyToAllOffered);
        QCOMPARE(filesBelow(into), QStringList({".._.._out.mp3", "__/up.mp3", "a (2).mp3", "a.mp3",
                                                "sub/b (2).mp3", "sub/b.mp3", "sub/deeper/c.mp3"}));
        QCOMPARE(filesBelow(dir->path()).size(), 7);
        QCOMPARE(contentOf(into + "/a.mp3"), QByteArray("old a"));
        QCOMPARE(contentOf(into + "/sub/b (2).mp3"), FakePhone::bytesOf(kAudio + "sub/b.mp3"));
        QCOMPARE(contentOf(into + "/sub/deeper/c.mp3"),
                 FakePhone::bytesOf(kAudio + "sub/deeper/c.mp3"));
        QCOMPARE(contentOf(into + "/__/up.mp3"),
                 FakePhone::bytesOf(kAudio + "~002E;~002E;/up.mp3"));
        QCOMPARE(FakePhone::callsNamed("File_Read").size(), 5);
        QCOMPARE(FakePhone::phoneChanges(), QStringList());
        QVERIFY(driver.boxes.size() == 1);
        QCOMPARE(w->hintLineText(), QString("Saved 5 files"));
    }

    // Several files: the bar says which of how many and how far; a failed file is told in one
    // box at the end, the others still come.
    void severalFilesShowInTheBar()
    {
        FakePhone::State &phone = FakePhone::state();
        phone.contents.insert(kAudio + "one.mp3", QByteArray(9 * kMiB, 'a'));
        phone.readPiece = 4 * kMiB;
        phone.holdReads = true;
        ModalDriver driver;
        answerFolder(driver, dir->path());
        press(Layout::kSaveAllKeys);
        QTRY_VERIFY(phone.readHeld);
        QTRY_VERIFY(w->ProgressLine->isVisible());
        QTRY_COMPARE(w->ProgressLine->value(), 44);
        QVERIFY2(w->ProgressLine->text().startsWith("1 of 2: Saving one.mp3: 44%"),
                 qPrintable(w->ProgressLine->text()));
        QCOMPARE(QAccessible::queryAccessibleInterface(w->ProgressLine)->role(),
                 QAccessible::ProgressBar);
        // The commands that use the phone wait meanwhile.
        phone.calls.clear();
        press(QKeyCombination(Qt::Key_F5));
        QCOMPARE(w->hintLineText(), note(Messages::kTransferUnderWay));
        QVERIFY(FakePhone::callsNamed("File_Count").isEmpty());
        phone.failReadAfter = 5 * kMiB;
        FakePhone::releaseReads();
        QTRY_VERIFY(!w->transferUnderWay());
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text,
                 TransferText::notSaved({{"one.mp3", note(Messages::kWhyNotSent)}}));
        QCOMPARE(filesBelow(dir->path()), QStringList{"two.mp3"});
    }

    // The row's menu: by a right-click (which highlights the row), the Menu key or Shift+F10
    // on the highlighted row; a popup menu for a screen reader.
    void theRowMenu_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a right-click") << "right";
        QTest::newRow("the Menu key") << "Menu";
        QTest::newRow("Shift+F10") << "Shift+F10";
    }
    void theRowMenu()
    {
        QFETCH(QString, how);
        if (how == "right") {
            clickRow(1, Qt::RightButton);
        } else {
            clickRow(1);
            press(how == "Menu" ? QKeyCombination(Qt::Key_Menu)
                                : QKeyCombination(Qt::SHIFT | Qt::Key_F10));
        }
        QTRY_VERIFY(shownMenu(w.get()));
        QMenu *menu = shownMenu(w.get());
        QStringList captions;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                captions << action->text();
        QCOMPARE(captions, QStringList({"Save to computer…", "Save all…", "Delete"}));
        QCOMPARE(QAccessible::queryAccessibleInterface(menu)->role(), QAccessible::PopupMenu);
        QCOMPARE(w->ListBox1->highlightedRow(), 1);
        menu->close();
    }

    // Delete in the menu deletes the row the right-click highlighted, not one picked before.
    void theMenusDeleteDeletesTheRightClickedRow()
    {
        clickRow(0);
        clickRow(1, Qt::RightButton);
        QTRY_VERIFY(shownMenu(w.get()));
        shownMenu(w.get())->findChild<QAction *>(QStringLiteral("DeleteAction"))->trigger();
        QCOMPARE(FakePhone::phoneChanges(), QStringList{"File_Delete(/a/mobile/audio/two.mp3)"});
        const CategoryModel *audio = w->entries(MediaCategory::Audio);
        QCOMPARE(audio->count(), 1);
        QCOMPARE(audio->at(0).name, QByteArray("one.mp3"));
    }

    // A library without File_Read: no menu, and the keys do nothing at all.
    void aLibraryThatCannotReadShowsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a right-click") << "right";
        QTest::newRow("the Menu key") << "Menu";
        QTest::newRow("Ctrl+S") << "Ctrl+S";
        QTest::newRow("Ctrl+Shift+S") << "Ctrl+Shift+S";
    }
    void aLibraryThatCannotReadShowsNothing()
    {
        QFETCH(QString, how);
        withoutFileRead();
        QVERIFY(!TransferCalls::canRead());
        clickRow(1);
        const QString hint = w->hintLineText();
        FakePhone::state().calls.clear();
        ModalDriver driver;
        if (how == "right")
            clickRow(1, Qt::RightButton);
        else if (how == "Menu")
            press(QKeyCombination(Qt::Key_Menu));
        else if (how == "Ctrl+S")
            press(Layout::kSaveKeys);
        else
            press(Layout::kSaveAllKeys);
        QTest::qWait(100);
        QVERIFY(!shownMenu(w.get()));
        QCOMPARE(driver.dialogsSeen, 0);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(!w->transferUnderWay());
        QCOMPARE(w->hintLineText(), hint);
        QCOMPARE(FakePhone::state().calls, QStringList());
    }

    // "name (2).ext" beside "name.ext"; a leading dot is no extension's.
    void numberedNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("numbered");
        QTest::newRow("extension") << "/m/tone.mp3"
                                   << "/m/tone (2).mp3";
        QTest::newRow("two dots") << "/m/a.b.mp3"
                                  << "/m/a.b (2).mp3";
        QTest::newRow("no extension") << "/m/tone"
                                      << "/m/tone (2)";
        QTest::newRow("hidden") << "/m/.tone"
                                << "/m/.tone (2)";
        QTest::newRow("a dot in the folder") << "/m.d/tone"
                                             << "/m.d/tone (2)";
    }
    void numberedNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, numbered);
        QCOMPARE(Save::numberedName(path, 2), numbered);
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Save)

#include "tst_Save.moc"
