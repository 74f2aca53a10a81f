/*
 * Runs the whole program against a virtual phone whose storage is a temporary directory (the
 * image), and checks that what a user does through the window shows up as files there and in the
 * window's lists. Before each test, init resets the phone with PHONECTL, opens a fresh TOne window
 * and waits until it reports Connected and has read the volume summary. setIni changes the phone's
 * behaviour mid-test by editing phone.ini in the image. ModalDriver answers file dialogs and
 * collects message boxes, so uploads and saves run without a person. main points the program at
 * the image, runs every test and then removes the image.
 */
#include "media/CategoryModel.h"
#include "media/Messages.h"
#include "tests/support/ModalDriver.h"
#include "ui/Application.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/Panel.h"
#include "ui/XPLabel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

// The whole program on the virtual phone, in process: what the user does lands in the image.
namespace
{

// A function-local static, so the directory is created once, on first use, and shared by main and
// every test until the program exits.
QTemporaryDir &image()
{
    static QTemporaryDir dir;
    return dir;
}

// Phone paths begin with '/', which mid(1) drops so filePath joins them under the image, e.g.
// "/a/mobile/video/x.3gp" becomes "<image>/a/mobile/video/x.3gp".
QString imageFile(const QString &phonePath)
{
    return image().filePath(phonePath.mid(1));
}

// Rewrites phone.ini in place, changing the value on every line that starts with "key=". A key
// with no such line is not added, and a failed QVERIFY here returns from this helper only.
void setIni(const QString &key, const QString &value)
{
    QFile ini(image().filePath("phone.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(ini.readAll()).split('\n');
    ini.close();
    // Matching on the key plus '=' keeps "restart_ms" from also matching a line such as
    // "restart_ms2=".
    for (QString &line : lines)
        if (line.startsWith(key + '='))
            line = key + '=' + value;
    // Truncate, so that a shorter value leaves no tail of the old text behind.
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(lines.join('\n').toUtf8());
}

} // namespace

class tst_EndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<TOne> w;
    // The computer's side of a transfer: it holds the files to upload and receives saved files. It
    // lasts as long as the single test object does.
    QTemporaryDir local;

    // Clicks the centre of the row's visual rectangle in the viewport, so the selection goes
    // through the list widget's own mouse handling. The name must already be in the model, or the
    // check fails.
    void clickEntryNamed(MediaCategory category, const QByteArray &name)
    {
        TListBox *list = w->namesList(category);
        const int row = w->entries(category)->indexOfName(name);
        QVERIFY(row >= 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    }

private slots:
    // Waits at most 10 seconds for the reset. The window is only used once it shows Connected and
    // its volume prefix is "/a/".
    void init()
    {
        QProcess reset;
        reset.start(PHONECTL, {"reset"});
        QVERIFY(reset.waitForFinished(10000));
        QCOMPARE(reset.exitCode(), 0);
        setIni("restart_ms", "300");
        w = std::make_unique<TOne>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The phone comes online, the summary follows within a second.
        QTRY_COMPARE(w->ConnLab->Caption(), QString("Connected"));
        QTRY_COMPARE_WITH_TIMEOUT(w->volumePrefix(), QByteArray("/a/"), 3000);
        QVERIFY(w->PhoneLab->Caption().startsWith("Phone Model: PM"));
    }
    // Destroys the window after each test, so the next init builds a new one against the freshly
    // reset phone.
    void cleanup() { w.reset(); }

    void readPhoneListsTheSampleFolders()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QVERIFY(w->entries(MediaCategory::Audio)->count() > 0);
        QVERIFY(w->entries(MediaCategory::Picture)->count() > 0);
        QVERIFY(w->entries(MediaCategory::Video)->count() > 0);
        QVERIFY(w->entries(MediaCategory::Audio)->indexOfName("MyToneDB.db") >= 0);
        // QVERIFY2 reports the offending name if an entry still carries the "vavr/" prefix.
        for (const auto &entry : w->entries(MediaCategory::Audio)->entries())
            QVERIFY2(!entry.name.startsWith("vavr/"), entry.name.constData());
        QTRY_VERIFY(w->Panel2->isHidden());
        QVERIFY(w->ListBox1->isVisible());
    }

    void uploadLandsByteForByte()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTest::mouseClick(w->PicLab, Qt::LeftButton);
        QTRY_VERIFY(w->LoadLab->isVisible() && w->Panel2->isHidden());
        // Fills all 70000 bytes with the low 8 bits of i*7 + i/256, so the bytes vary. For
        // example, i=300 gives 2101, which is stored as 53.
        QByteArray bytes(70000, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 256);
        QFile file(local.filePath(QString::fromUtf8("Ёлка.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        // The handler types the local path into the file dialog, and each message box that follows
        // is recorded in driver.boxes.
        ModalDriver driver;
        driver.onDialog = [&](QFileDialog *d) { ModalDriver::typeName(d, file.fileName()); };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kUploaded));

        // The phone keeps the name in its own code page, bytes no UTF-8 name can spell.
        const std::string onPhone = QFile::encodeName(image().path()).toStdString() +
                                    "/a/mobile/picture/\xA8\xEB\xEA\xE0.png";
        // Opened from a byte string, so the phone-side name reaches the file system exactly as
        // written, with no Qt name conversion.
        std::ifstream stored(onPhone, std::ios::binary);
        QVERIFY(stored.is_open());
        const std::string content((std::istreambuf_iterator<char>(stored)),
                                  std::istreambuf_iterator<char>());
        QCOMPARE(QByteArray::fromStdString(content), bytes);
        // The new upload is expected as the last picture entry, shown under its UTF-8 name.
        const CategoryModel *pictures = w->entries(MediaCategory::Picture);
        QCOMPARE(pictures->data(pictures->index(pictures->count() - 1)).toString(),
                 QString::fromUtf8("Ёлка.png"));
    }

    void anEmptyFileIsUploaded()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTest::mouseClick(w->VidLab, Qt::LeftButton);
        QTRY_VERIFY(w->LoadLab->isVisible() && w->Panel2->isHidden());
        // Opening for writing and closing at once creates a zero-length file.
        QFile file(local.filePath("empty.3gp"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        ModalDriver driver;
        driver.onDialog = [&](QFileDialog *d) { ModalDriver::typeName(d, file.fileName()); };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kUploaded));
        QVERIFY(QFileInfo::exists(imageFile("/a/mobile/video/empty.3gp")));
        QCOMPARE(QFileInfo(imageFile("/a/mobile/video/empty.3gp")).size(), 0);
        const CategoryModel *videos = w->entries(MediaCategory::Video);
        QCOMPARE(videos->at(videos->indexOfName("empty.3gp")).size, 0u);
    }

    // The phone fills up after the summary read: the transfer fails, the person is told, and
    // the list shows what the image holds under that name (the old file was replaced first).
    void anUploadThePhoneRefusesSaysSo()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        const CategoryModel *audio = w->entries(MediaCategory::Audio);
        QVERIFY(audio->count() > 0);
        const QByteArray name = audio->at(0).name;
        QVERIFY(QFile::exists(imageFile("/a/mobile/audio/" + QString::fromLatin1(name))));
        // The 70000-byte file is about 68 KB, which is below the free space the summary reported.
        // The upload is therefore attempted, and only the phone's new capacity refuses it.
        QVERIFY(w->freeMemoryKb() > 200);
        setIni("capacity", "1");

        // Uses the same name as the existing phone file, so the upload targets a file that is
        // already there.
        QFile file(local.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(70000, 'x'));
        file.close();
        ModalDriver driver;
        driver.onDialog = [&](QFileDialog *d) { ModalDriver::typeName(d, file.fileName()); };
        QTest::mouseClick(w->LoadLab, Qt::LeftButton);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kNotUploaded));
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);

        // Whether the file survives is not fixed. The test only requires the list to agree with
        // the image: the name is listed exactly when the file exists, and then with the same size.
        const bool onPhone =
            QFile::exists(imageFile("/a/mobile/audio/" + QString::fromLatin1(name)));
        QCOMPARE(audio->indexOfName(name) >= 0, onPhone);
        if (onPhone)
            QCOMPARE(
                audio->at(audio->indexOfName(name)).size,
                std::uint32_t(
                    QFileInfo(imageFile("/a/mobile/audio/" + QString::fromLatin1(name))).size()));
        // A failed check above returns early and skips this restore.
        setIni("capacity", "5242880");
    }

    // Save to computer through the real library: the local file holds the phone's bytes, under
    // the phone's name in UTF-8, and the phone keeps its file as it was.
    void saveComesByteForByte()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTest::mouseClick(w->VidLab, Qt::LeftButton);
        QTRY_VERIFY(w->ListBox3->isVisible());
        const CategoryModel *videos = w->entries(MediaCategory::Video);
        int largest = 0;
        // Starts from row 1 because row 0 is the first candidate. The strict > keeps the earliest
        // row when sizes tie.
        for (int row = 1; row < videos->count(); ++row)
            if (videos->at(row).size > videos->at(largest).size)
                largest = row;
        const QByteArray name = videos->at(largest).name;
        const std::string onPhone = QFile::encodeName(image().path()).toStdString() +
                                    "/a/mobile/video/" + name.toStdString();
        std::ifstream stored(onPhone, std::ios::binary);
        QVERIFY(stored.is_open());
        const QByteArray bytes = QByteArray::fromStdString(std::string(
            (std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>()));
        // A non-empty file makes the byte comparison below meaningful.
        QVERIFY(!bytes.isEmpty());
        clickEntryNamed(MediaCategory::Video, name);

        ModalDriver driver;
        QString offered;
        // Records the file name the dialog offers, moves the dialog into the local directory while
        // keeping that name, and accepts it.
        driver.onDialog = [&](QFileDialog *d) {
            offered = d->selectedFiles().value(0);
            d->setDirectory(local.path());
            d->selectFile(QFileInfo(offered).fileName());
            static_cast<QDialog *>(d)->accept();
        };
        // Calls the save handler directly rather than clicking a label.
        w->SaveClick();
        // Success means exactly one dialog was seen, the transfer has finished, and no message box
        // appeared.
        QTRY_VERIFY(driver.dialogsSeen == 1 && !w->transferUnderWay());
        QVERIFY(driver.boxes.isEmpty());
        const QString saved = local.filePath(QFileInfo(offered).fileName());
        QFile file(saved);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(saved));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(w->hintLineText(), "Saved " + QFileInfo(saved).fileName());
        // Reads the phone's file a second time to show the save left it unchanged.
        std::ifstream again(onPhone, std::ios::binary);
        QCOMPARE(QByteArray::fromStdString(std::string((std::istreambuf_iterator<char>(again)),
                                                       std::istreambuf_iterator<char>())),
                 bytes);
        // Removes the saved copy so it does not stay in the local directory shared with later
        // tests.
        QVERIFY(QFile::remove(saved));
    }

    void deleteRemovesTheFileFromThePhone()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        QTest::mouseClick(w->VidLab, Qt::LeftButton);
        QTRY_VERIFY(w->ListBox3->isVisible());
        const CategoryModel *videos = w->entries(MediaCategory::Video);
        const QByteArray name = videos->at(0).name;
        const int before = videos->count();
        QVERIFY(QFile::exists(imageFile("/a/mobile/video/" + QString::fromLatin1(name))));
        clickEntryNamed(MediaCategory::Video, name);
        // The checks right after the click use no QTRY, so the file must be gone and the list
        // shortened by the time the click returns.
        QTest::mouseClick(w->DelLab, Qt::LeftButton);
        QVERIFY(!QFile::exists(imageFile("/a/mobile/video/" + QString::fromLatin1(name))));
        QCOMPARE(videos->count(), before - 1);
    }

    void updateRemovesTheToneDatabaseAndRestarts()
    {
        setIni("restart_ms", "1500"); // long enough for a poll to see the phone gone
        // Both tone database files must be gone as soon as the click returns. Only the reconnect
        // is waited for.
        QTest::mouseClick(w->UpdateLab, Qt::LeftButton);
        QVERIFY(!QFile::exists(imageFile("/a/mobile/audio/MyToneDB.db")));
        QVERIFY(!QFile::exists(imageFile("/a/mobile/audio/TempToneDB.db")));
        // The restart takes the phone away, and the poll sees it come back.
        QTRY_COMPARE(w->ConnLab->Caption(), QString("Disconnect"));
        QTRY_COMPARE(w->ConnLab->Caption(), QString("Connected"));
    }

    void unpluggingClearsTheWindow()
    {
        QTest::mouseClick(w->ReadPhLab, Qt::LeftButton);
        // The window must notice the unplug by itself, then empty the lists and blank the phone
        // model.
        setIni("connected", "0");
        QTRY_COMPARE(w->ConnLab->Caption(), QString("Disconnect"));
        QCOMPARE(w->entries(MediaCategory::Audio)->count(), 0);
        QCOMPARE(w->PhoneLab->Caption(), QString("Phone Model: "));
        // Plugging back in must bring back both the connection and the volume summary, which gets
        // the same 3 seconds as in init.
        setIni("connected", "1");
        QTRY_COMPARE(w->ConnLab->Caption(), QString("Connected"));
        QTRY_COMPARE_WITH_TIMEOUT(w->volumePrefix(), QByteArray("/a/"), 3000);
    }
};

int main(int argc, char *argv[])
{
    // Set before the application object is built, so the phone directory is already in the
    // environment for everything that follows.
    qputenv("P2K_PHONE_DIR", QFile::encodeName(image().path()));
    TApplication app(argc, argv);
    tst_EndToEnd test;
    const int failures = QTest::qExec(&test, argc, argv);
    // The sample phone has names in its own code page, which QDir cannot spell to remove.
    std::filesystem::remove_all(QFile::encodeName(image().path()).toStdString());
    return failures;
}

#include "tst_EndToEnd.moc"
