/*
 * Checks dropping local files onto the window's media lists. Each drag is built by hand and sent
 * to a list's viewport as enter, move and drop events. The test then checks which of the three
 * were accepted, the message boxes and dialogs that ModalDriver recorded, and the calls FakePhone
 * saw. Every case starts from init, which seeds the fake phone with one audio file and a
 * free-memory figure, shows the window and reads the phone. Each case also gets a fresh temporary
 * folder for the files it drags, and cleanup drops the window before that folder.
 */
#include "media/CategoryModel.h"
#include "media/Messages.h"
#include "media/TransferText.h"
#include "tests/support/FakePhone.h"
#include "tests/support/LocalFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/ListBox.h"
#include "ui/Media.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

// Files dropped from a file manager onto the shown list go up as Open would upload them.
namespace
{

// Keeps the model's order, so comparing the result checks the order of the entries as well as
// which ones are there.
QByteArrayList names(const CategoryModel *model)
{
    QByteArrayList out;
    for (const auto &e : model->entries())
        out << e.name;
    return out;
}

// What each step of a drag over the list answered: taken or refused.
struct DragAnswers {
    // Each field is the isAccepted answer of its event, read after sendEvent has returned.
    bool enter = false, move = false, drop = false;
};

// One QMimeData carries the URLs, the text, or both; an empty list or string leaves that format
// out, so the text case carries no URL at all. The three events go in the order a real drag sends
// them, all to the centre of the viewport. They are sent synchronously, so the stack-held mime
// data outlives them.
DragAnswers drag(TListBox *list, const QList<QUrl> &urls, const QString &text = QString())
{
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    QWidget *target = list->viewport();
    const QPoint at = target->rect().center();
    DragAnswers answers;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    answers.enter = enter.isAccepted();
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    answers.move = move.isAccepted();
    // The drop is sent even after a refused enter, so a list that acts on a drop it had refused
    // shows up in the phone's changes.
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    answers.drop = drop.isAccepted();
    return answers;
}

} // namespace

class tst_Drop : public QObject, public WindowFixture
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    // Writes a file of the given size in the case's folder and returns it as a file URL, the form
    // a file manager puts in a drag.
    QUrl makeFile(const QString &name, int size)
    {
        return QUrl::fromLocalFile(makeLocalFile(QDir(dir->path()), name, size));
    }

    // Runs the window's timer handler once, straight away, so the list is settled before any drag
    // reaches it.
    void showCategory(MediaCategory category)
    {
        w->ShowCategory(category);
        w->Timer1Timer();
    }

private slots:
    void init()
    {
        // The fits-alone case below lowers this free figure partway through a queue.
        seedPhone({{"/a/mobile/audio/one.mp3", 1}}, 200);
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(showWindow());
        readPhone();
    }
    void cleanup()
    {
        w.reset();
        dir.reset();
    }

    void theListsTakeDrops()
    {
        // Drag events go to a list's viewport, so that widget, not the list itself, must accept
        // drops.
        for (MediaCategory c : {MediaCategory::Audio, MediaCategory::Picture, MediaCategory::Video})
            QVERIFY(w->namesList(c)->viewport()->acceptDrops());
    }

    // Refused before the drop, so the cursor says so; and a drop that comes anyway does nothing.
    void refusedDrags_data()
    {
        // Each row is one kind of drag that must be refused at every step.
        QTest::addColumn<QString>("what");
        QTest::newRow("no category shown") << "hidden list";
        QTest::newRow("a web address") << "web";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("a file and a folder") << "file and folder";
        QTest::newRow("a file that is gone") << "gone";
        QTest::newRow("text, no address") << "text";
    }
    void refusedDrags()
    {
        QFETCH(QString, what);
        const QUrl file = makeFile("a.mp3", 10);
        const QUrl folder = QUrl::fromLocalFile(dir->path());
        TListBox *list = w->ListBox1;
        // The window is rebuilt without readPhone, so no category is shown; the dragged file
        // exists, so only the hidden list can be the reason for the refusal.
        if (what == "hidden list") {
            w.reset();
            QVERIFY(showWindow());
            list = w->ListBox1;
            QVERIFY(!w->shownCategory());
        } else {
            showCategory(MediaCategory::Audio);
        }
        ModalDriver driver;
        DragAnswers answers;
        // The gone case names a file in the folder that was never written; the text case carries
        // the real file's path as plain text only.
        if (what == "hidden list")
            answers = drag(list, {file});
        else if (what == "web")
            answers = drag(list, {QUrl("https://example.org/a.mp3")});
        else if (what == "folder")
            answers = drag(list, {folder});
        else if (what == "file and folder")
            answers = drag(list, {file, folder});
        else if (what == "gone")
            answers = drag(list, {QUrl::fromLocalFile(dir->filePath("none.mp3"))});
        else
            answers = drag(list, {}, file.toLocalFile());
        QVERIFY(!answers.enter);
        QVERIFY(!answers.move);
        QVERIFY(!answers.drop);
        // Gives queued work a moment to show a box, so the empty check below means something.
        QTest::qWait(50);
        QVERIFY(driver.boxes.isEmpty());
        QVERIFY(FakePhone::phoneChanges().isEmpty());
    }

    // Several files are one queue: each goes up in turn and one box tells how all went.
    void droppedFilesGoUpAsOneQueue()
    {
        showCategory(MediaCategory::Picture);
        // The phone is read before the calls are cleared, so the calls checked below are only
        // those the drop made.
        w->ReadMobile();
        FakePhone::state().calls.clear();
        const QUrl a = makeFile("a.png", 100), b = makeFile("b.gif", 200);
        ModalDriver driver;
        const DragAnswers answers = drag(w->ListBox2, {a, b});
        QVERIFY(answers.enter && answers.move && answers.drop);
        // Waits for the first box; the pause and the second count then show that no further box
        // follows it.
        QTRY_COMPARE(driver.boxes.size(), 1);
        QTest::qWait(50);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kUploaded));
        QCOMPARE(driver.boxes[0].title, QString::fromUtf8(Messages::kBoxCaption));
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Information);
        // One File_Create per file, in drop order, each into the picture folder on the phone.
        QCOMPARE(FakePhone::callsNamed("File_Create"),
                 QStringList({"File_Create(/a/mobile/picture/a.png,0)",
                              "File_Create(/a/mobile/picture/b.gif,0)"}));
        QCOMPARE(names(w->entries(MediaCategory::Picture)), QByteArrayList({"a.png", "b.gif"}));
        // The free memory is read again after each file, for the next one's space rule.
        QCOMPARE(FakePhone::summaryReads(), 2);
        QCOMPARE(driver.dialogsSeen, 0);
        QVERIFY(!w->transferUnderWay());
    }

    // A file that does not go up is named in the one box at the end, with why; the others go.
    void aDropOfThreeGivesOneBox_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("why");
        QTest::newRow("no room") << "big.mp3" << 180 * 1024
                                 << QString::fromUtf8(Messages::kNoSpace);
        QTest::newRow("no room left by the first")
            << "fits-alone.mp3" << 100 * 1024 << QString::fromUtf8(Messages::kNoSpace);
        QTest::newRow("a name the phone cannot spell")
            << QString::fromUtf8("日本.mp3") << 10 << "Invalid filename.";
        QTest::newRow("the phone refuses") << "refused.mp3" << 10 << "the phone did not take it";
    }
    void aDropOfThreeGivesOneBox()
    {
        QFETCH(QString, second);
        QFETCH(int, size);
        QFETCH(QString, why);
        showCategory(MediaCategory::Audio);
        w->ReadMobile();
        // The hook sets the fake's answer for each call as it comes: -1 only for the refused name,
        // so the first and third files still go up.
        if (second == "refused.mp3") {
            FakePhone::state().onCall = [](const QString &call) {
                FakePhone::state().createAnswer = call.contains("refused") ? -1 : 0;
            };
        } else if (second == "fits-alone.mp3") {
            // 200 KB free before; the first file leaves 120 KB, too little for 100 KB more.
            FakePhone::state().onCall = [](const QString &call) {
                // File_Close marks the end of the first file, so the lower free figure holds from
                // the second file's space check onward.
                if (call.startsWith("File_Close"))
                    FakePhone::state().freeBytes = 120 * 1024;
            };
        }
        const QList<QUrl> files{makeFile("first.mp3", 10), makeFile(second, size),
                                makeFile("third.mp3", 10)};
        FakePhone::state().calls.clear();
        ModalDriver driver;
        // Only the drop's answer matters here; the refused cases above cover enter and move.
        QVERIFY(drag(w->ListBox1, files).drop);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QTest::qWait(50);
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(driver.boxes[0].title, QString::fromUtf8(Messages::kBoxCaption));
        // The expected text comes from the same TransferText function the window uses, and it
        // names only the second file.
        QCOMPARE(driver.boxes[0].text,
                 TransferText::notUploaded({{QUrl(files[1]).fileName(), why}}));
        // Also checks the reason word for word, which the comparison above alone would not show if
        // both sides left it out.
        QVERIFY(driver.boxes[0].text.contains(why));
        // The third file still reaches the phone, so the queue goes on after a failure.
        QVERIFY(FakePhone::phoneChanges().join(' ').contains("third"));
        const QByteArrayList listed = names(w->entries(MediaCategory::Audio));
        QVERIFY(listed.contains("first.mp3"));
        QVERIFY(listed.contains("third.mp3"));
    }

    void withoutAPhoneNothingGoesUp()
    {
        showCategory(MediaCategory::Audio);
        // A status of 0 means the fake reports no phone; the drop is still accepted, and the
        // result shows only in the box.
        FakePhone::state().status = 0;
        ModalDriver driver;
        QVERIFY(drag(w->ListBox1, {makeFile("a.mp3", 10), makeFile("b.mp3", 10)}).drop);
        QTRY_COMPARE(driver.boxes.size(), 1);
        QTest::qWait(50);
        QCOMPARE(driver.boxes.size(), 1);
        // One box for the whole drop of two files, not one per file.
        QCOMPARE(driver.boxes[0].text, QString::fromUtf8(Messages::kNotConnected));
        QVERIFY(FakePhone::phoneChanges().isEmpty());
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Drop)

#include "tst_Drop.moc"
