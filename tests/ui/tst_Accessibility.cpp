/*
 * Checks what assistive technology sees of the main window through Qt's accessibility interfaces:
 * roles, names, descriptions, actions, states and the shape of the object tree. Before each test,
 * init() seeds the fake phone with two audio files and one picture and shows the window with its
 * timers stopped. Each test therefore drives ticks by hand and starts with no category shown.
 * Tests that need a listing read the phone first. The fake phone's call log shows what a press
 * made the window do, and one test lets a ModalDriver answer the file dialog and the error box.
 */
#include "media/CategoryModel.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/XPLabel.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <memory>

// What an assistive technology sees of the window, through Qt's own accessibility interfaces.
namespace
{

QAccessibleInterface *ifaceOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// Every object in the tree under the interface, depth first.
void collect(QAccessibleInterface *iface, QList<QObject *> &objects)
{
    // Walks the tree and checks that each child's index and parent agree with how it was reached.
    // Only widget children are descended into.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        QVERIFY(child);
        // The tree reads the same both ways.
        QCOMPARE(iface->indexOfChild(child), i);
        QCOMPARE(child->parent()->object(), iface->object());
        objects << child->object();
        if (child->object() && child->object()->isWidgetType())
            collect(child, objects);
    }
}

} // namespace

class tst_Accessibility : public QObject, public WindowFixture
{
    Q_OBJECT

    TXPLabel *labelNamed(const QString &name) const { return w->findChild<TXPLabel *>(name); }

    TListBox *listOf(MediaCategory category) const
    {
        // The category's enumerator value picks the list, so Audio, Picture and Video must be 0, 1
        // and 2. The "shown" column of pressRunsTheCommand relies on the same values.
        const std::array<TListBox *, 3> lists{{w->ListBox1, w->ListBox2, w->ListBox3}};
        return lists[std::size_t(category)];
    }

    void showCategory(MediaCategory category)
    {
        w->ShowCategory(category);
        // The fixture stops the window's timers, so the tick that follows a category change is run
        // here by hand before any state is checked.
        w->Timer1Timer();
    }

private slots:
    void init()
    {
        // Free memory stays at 0 and the phone is not read. Every list therefore starts hidden and
        // no category choice starts checked.
        seedPhone({{"/a/mobile/audio/one.mp3", 1},
                   {"/a/mobile/audio/two.mp3", 2},
                   {"/a/mobile/picture/p0.gif", 3}});
        QVERIFY(showWindow());
    }
    void cleanup() { w.reset(); }

    void theWindowIsAWindowNamedAfterTheProgram()
    {
        QAccessibleInterface *window = ifaceOf(w.get());
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), TApplication::title());
        QVERIFY(!window->text(QAccessible::Name).isEmpty());
    }

    // A reader lists the program by the name a person knows, not by its application id, which
    // stays what the desktop matches the window to its launcher by.
    void theApplicationIsNamedAfterTheProgram()
    {
        // The id is taken before the accessible name is asked for, so the later comparisons show
        // that naming the application for readers leaves its id unchanged.
        const QString id = QCoreApplication::applicationName();
        QAccessibleInterface *app = ifaceOf(qApp);
        QVERIFY(app);
        QCOMPARE(app->role(), QAccessible::Application);
        QCOMPARE(app->text(QAccessible::Name), QString("phonemedia"));
        QCOMPARE(QCoreApplication::applicationName(), id);
        QCOMPARE(QGuiApplication::desktopFileName(), id);
        // The id is a dotted, reverse-domain style name, unlike the reader's name "phonemedia".
        QVERIFY(id.contains('.'));
        // The window still hangs under it.
        QVERIFY(app->indexOfChild(ifaceOf(w.get())) >= 0);
    }

    // The skin and the markers are decoration; everything else a person can use is there.
    void theTreeHasNoPicturesAndEveryControl()
    {
        QList<QObject *> objects;
        collect(ifaceOf(w.get()), objects);
        for (QObject *o : objects)
            QVERIFY2(!qobject_cast<TImage *>(o), qPrintable(o->objectName()));
        // Every label the layout defines must appear in the tree, not only the ones listed in
        // labels_data.
        for (int id = 0; id < Layout::LabelCount; ++id)
            QVERIFY(objects.contains(w->label(Layout::LabelId(id))));
        for (QObject *list : {w->ListBox1, w->ListBox2, w->ListBox3})
            QVERIFY(objects.contains(list));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("key");
        // Commands offer only press. Category choices also offer toggle. Static captions have no
        // actions, so their key column is empty and goes unchecked.
        const QStringList press{QAccessibleActionInterface::pressAction()};
        const QStringList choose{QAccessibleActionInterface::pressAction(),
                                 QAccessibleActionInterface::toggleAction()};
        const int button = QAccessible::Button, radio = QAccessible::RadioButton,
                  text = QAccessible::StaticText;
        QTest::newRow("Read Phone") << "ReadPhLab" << button << "Read Phone" << press << "F5";
        QTest::newRow("Open") << "LoadLab" << button << "Open" << press << "Ctrl+O";
        QTest::newRow("Delete") << "DelLab" << button << "Delete" << press << "Del";
        QTest::newRow("Update") << "UpdateLab" << button << "Update" << press << "Ctrl+U";
        QTest::newRow("Close, no key") << "CloseLab" << button << "Close" << press << "";
        QTest::newRow("Audio") << "AudLab" << radio << "Audio" << choose << "Ctrl+1";
        QTest::newRow("Picture") << "PicLab" << radio << "Picture" << choose << "Ctrl+2";
        QTest::newRow("Video") << "VidLab" << radio << "Video" << choose << "Ctrl+3";
        QTest::newRow("connection") << "ConnLab" << text << "Disconnect" << QStringList() << "";
        QTest::newRow("memory") << "MemLab" << text << "Free Memory:" << QStringList() << "";
        QTest::newRow("model") << "PhoneLab" << text << "Phone Model:  " << QStringList() << "";
        QTest::newRow("flex") << "Flex" << text << "Flex:" << QStringList() << "";
        QTest::newRow("version") << "Version" << text << "Version:" << QStringList() << "";
        QTest::newRow("count") << "ColFile" << text << "Count: " << QStringList() << "";
        QTest::newRow("hint") << "HintLab" << text << "" << QStringList() << "";
    }
    void labels()
    {
        QFETCH(QString, label);
        QFETCH(int, role);
        QFETCH(QString, name);
        QFETCH(QStringList, actions);
        QFETCH(QString, key);
        QAccessibleInterface *iface = ifaceOf(labelNamed(label));
        QVERIFY(iface);
        QCOMPARE(int(iface->role()), role);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QAccessibleActionInterface *action = iface->actionInterface();
        QVERIFY(action);
        QCOMPARE(action->actionNames(), actions);
        if (!actions.isEmpty())
            QCOMPARE(action->keyBindingsForAction(actions.first()).value(0), key);
        const QAccessible::State state = iface->state();
        // Read-only goes only with static text, and checkable only with the radio-style category
        // choices.
        QCOMPARE(bool(state.readOnly), role == QAccessible::StaticText);
        QCOMPARE(bool(state.checkable), role == QAccessible::RadioButton);
        QVERIFY(!state.invisible);
    }

    // (That the changes are announced needs a platform bridge: the AT-SPI test sees them.)
    void statusCaptionsReadWhatTheyShow()
    {
        // 4096 bytes is 4096 / 1024 = 4 kb, which is the figure the memory caption must show.
        FakePhone::state().freeBytes = 4096;
        w->Timer1Timer();
        w->ReadMobile();
        QCOMPARE(ifaceOf(w->ConnLab)->text(QAccessible::Name), QString("Connected"));
        QCOMPARE(ifaceOf(w->MemLab)->text(QAccessible::Name), w->MemLab->Caption());
        QVERIFY(w->MemLab->Caption().contains("4 kb"));
    }

    void theCheckedChoiceIsTheShownCategory()
    {
        const std::array<TXPLabel *, 3> choices{{w->AudLab, w->PicLab, w->VidLab}};
        for (TXPLabel *choice : choices)
            QVERIFY(!ifaceOf(choice)->state().checked);
        showCategory(MediaCategory::Audio);
        QVERIFY(ifaceOf(w->AudLab)->state().checked);
        showCategory(MediaCategory::Video);
        QVERIFY(!ifaceOf(w->AudLab)->state().checked);
        QVERIFY(!ifaceOf(w->PicLab)->state().checked);
        QVERIFY(ifaceOf(w->VidLab)->state().checked);
    }

    void onlyTheShownListIsShowing()
    {
        const std::array<TListBox *, 3> lists{{w->ListBox1, w->ListBox2, w->ListBox3}};
        for (TListBox *list : lists)
            QVERIFY(ifaceOf(list)->state().invisible);
        showCategory(MediaCategory::Picture);
        QVERIFY(ifaceOf(w->ListBox1)->state().invisible);
        QVERIFY(!ifaceOf(w->ListBox2)->state().invisible);
        QVERIFY(ifaceOf(w->ListBox3)->state().invisible);
        QCOMPARE(ifaceOf(w->ListBox2)->role(), QAccessible::List);
    }

    void listsAreNamed_data()
    {
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("name");
        QTest::newRow("audio") << int(MediaCategory::Audio) << "Audio files";
        QTest::newRow("picture") << int(MediaCategory::Picture) << "Picture files";
        QTest::newRow("video") << int(MediaCategory::Video) << "Video files";
    }
    void listsAreNamed()
    {
        QFETCH(int, category);
        QFETCH(QString, name);
        QAccessibleInterface *list = ifaceOf(listOf(MediaCategory(category)));
        QCOMPARE(list->text(QAccessible::Name), name);
        // Shown or hidden, the name stays.
        showCategory(MediaCategory(category));
        QCOMPARE(list->text(QAccessible::Name), name);
    }

    // A row is showing only while its list is on view and the row lies in the list's window:
    // a reader must not find the hidden lists' entries among what is on screen.
    void onlyTheShownListsRowsAreShowing_data()
    {
        QTest::addColumn<int>("shown");
        QTest::newRow("audio") << int(MediaCategory::Audio);
        QTest::newRow("picture") << int(MediaCategory::Picture);
        QTest::newRow("video") << int(MediaCategory::Video);
    }
    void onlyTheShownListsRowsAreShowing()
    {
        QFETCH(int, shown);
        // More audio files than the list has room for, and a few of each other kind.
        FakePhone::addFile("/a/mobile/picture/p1.gif", 3);
        FakePhone::addFile("/a/mobile/video/v0.3gp", 4);
        // With the two seeded audio files this gives 42 audio rows, far more than the list's
        // height holds. Picture has two rows and video has one.
        constexpr int audioCount = 40;
        for (int i = 0; i < audioCount; ++i)
            FakePhone::addFile(
                QByteArray("/a/mobile/audio/") + QByteArray::number(100 + i) + ".mp3", 1);
        // Reads the phone and clears the call log.
        readPhone();
        showCategory(MediaCategory(shown));
        for (int c = 0; c < int(kCategoryCount); ++c) {
            TListBox *list = listOf(MediaCategory(c));
            QAccessibleInterface *iface = ifaceOf(list);
            const int rows = list->model()->rowCount();
            QVERIFY(rows > 0);
            QCOMPARE(iface->childCount(), rows);
            int showing = 0;
            for (int row = 0; row < rows; ++row)
                showing += !iface->child(row)->state().invisible;
            if (c != shown) {
                QCOMPARE(showing, 0);
                continue;
            }
            // Every row that fits shows, and the rows below the list's window do not.
            const int fit = list->viewport()->height() / list->sizeHintForRow(0);
            QVERIFY(!iface->child(0)->state().invisible);
            QCOMPARE(showing >= std::min(rows, fit), true);
            QCOMPARE(showing <= std::min(rows, fit + 1), true);
            // Only when the list overflows by more than the partial row must the last row be
            // hidden.
            if (rows > fit + 1)
                QVERIFY(iface->child(rows - 1)->state().invisible);
        }
    }

    // What a command does, as pointing at it says: a reader gives it as the description.
    void commandsAreDescribedByTheirHints_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("description");
        QTest::newRow("Read Phone") << "ReadPhLab"
                                    << "Считать данные из телефона";
        QTest::newRow("Open") << "LoadLab"
                              << "Открыть и загрузить файл в телефон";
        QTest::newRow("Delete") << "DelLab"
                                << "Удалить файл из списка телефона";
        QTest::newRow("Update") << "UpdateLab"
                                << "Обновить базу мелодий, перезагрузить телефон";
        QTest::newRow("Close") << "CloseLab"
                               << "Выход с перезагрузкой телефона. (Alt+F4 Выход).";
        QTest::newRow("Audio") << "AudLab"
                               << "Редактировать содержимое Аудио";
        QTest::newRow("Picture") << "PicLab"
                                 << "Редактировать содержимое \"Картинки\"";
        QTest::newRow("Video") << "VidLab"
                               << "Редактировать содержимое Видео";
    }
    void commandsAreDescribedByTheirHints()
    {
        QFETCH(QString, label);
        QFETCH(QString, description);
        TXPLabel *caption = labelNamed(label);
        QCOMPARE(ifaceOf(caption)->text(QAccessible::Description), description);
        // The hint line shows the same text while the pointer is on the caption.
        emit caption->mouseEnter(caption);
        QCOMPARE(w->HintLab->Caption(), description);
        emit caption->mouseLeave(caption);
    }

    // The connection state's description stays its tool tip: the reason no phone is there.
    void theConnectionStateIsDescribedByItsReason()
    {
        // With status 0 the window reports no phone, and the description carries the fake
        // library's status text. Back at status 1 it is empty.
        FakePhone::state().status = 0;
        FakePhone::state().statusText = "No card: /media/me/CARD does not exist";
        w->Timer1Timer();
        QCOMPARE(ifaceOf(w->ConnLab)->text(QAccessible::Description),
                 QString("No card: /media/me/CARD does not exist"));
        FakePhone::state().status = 1;
        w->Timer1Timer();
        QCOMPARE(ifaceOf(w->ConnLab)->text(QAccessible::Description), QString());
    }

    // A reader's press is answered first and runs the command from the event loop, as a click.
    void pressRunsTheCommand_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("changes");
        // -1 means no category is shown. Read Phone ends with Audio shown, which is 0.
        QTest::addColumn<int>("shown"); // -1 for none
        const QString press = QAccessibleActionInterface::pressAction();
        const QString toggle = QAccessibleActionInterface::toggleAction();
        QTest::newRow("Read Phone") << "ReadPhLab" << press << QStringList() << 0;
        QTest::newRow("Picture") << "PicLab" << press << QStringList() << 1;
        QTest::newRow("Video, toggled") << "VidLab" << toggle << QStringList() << 2;
        QTest::newRow("Delete") << "DelLab" << press
                                << QStringList({"File_Delete(/a/mobile/audio/two.mp3)"}) << 0;
        QTest::newRow("Update") << "UpdateLab" << press
                                << QStringList({"File_Delete(/a/mobile/audio/MyToneDB.db)",
                                                "File_Delete(/a/mobile/audio/TempToneDB.db)",
                                                "P2K_Restart()"})
                                << 0;
        QTest::newRow("Close") << "CloseLab" << press << QStringList({"P2K_Restart()"}) << 0;
    }
    void pressRunsTheCommand()
    {
        QFETCH(QString, label);
        QFETCH(QString, action);
        QFETCH(QStringList, changes);
        QFETCH(int, shown);
        // Delete, Update and Close act on a listing. Row 1 of the audio list is two.mp3, which is
        // the file the Delete row expects removed.
        if (label != "ReadPhLab" && label != "PicLab" && label != "VidLab") {
            // Commands that act on a listing: a read phone with the second entry highlighted.
            w->ReadPhLabClick();
            w->ReadMobile();
            w->Timer1Timer();
            w->ListBox1->setCurrentIndex(w->ListBox1->model()->index(1, 0));
        }
        FakePhone::state().calls.clear();
        ifaceOf(labelNamed(label))->actionInterface()->doAction(action);
        // The press itself must not reach the phone. The command only runs once the event loop
        // turns, which the QTRY_ checks below allow.
        QVERIFY(FakePhone::state().calls.isEmpty());
        // Read Phone shows no category until its command has run from the event loop.
        QVERIFY(!w->shownCategory() || label != "ReadPhLab");
        QTRY_COMPARE(FakePhone::phoneChanges(), changes);
        QTRY_COMPARE(int(w->shownCategory().value_or(MediaCategory(-1))), shown);
        if (label == "ReadPhLab") {
            // Read Phone lists the phone exactly once and finds the two seeded audio files.
            QCOMPARE(FakePhone::callsNamed("File_List").size(), 1);
            QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
        }
        // Close hides the window; every other command leaves it on screen.
        QCOMPARE(w->isVisible(), label != "CloseLab");
    }

    void aPressThatFailsShowsTheErrorBox()
    {
        showCategory(MediaCategory::Audio);
        // Gives the phone 1 MiB free before the listing is read, so the Open command reaches the
        // file check.
        FakePhone::state().freeBytes = 1024 * 1024;
        w->ReadMobile();
        ModalDriver driver;
        driver.onDialog = [](QFileDialog *dialog) {
            // A name in the temporary folder that is not there, so Open must fail with "File not
            // found."
            ModalDriver::typeName(dialog, QDir::temp().filePath("no such file.mp3"));
        };
        ifaceOf(w->LoadLab)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The driver presses OK on the box, which ends the command.
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString("File not found."));
        QCOMPARE(driver.boxes[0].title, TApplication::title());
    }
};

// Runs the tests under the program's own application object, which shows run-time errors that
// escape a command.
PHONEMEDIA_WINDOW_TEST_MAIN(tst_Accessibility)

#include "tst_Accessibility.moc"
