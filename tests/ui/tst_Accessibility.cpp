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

    void showCategory(MediaCategory category)
    {
        w->ShowCategory(category);
        w->Timer1Timer();
    }

private slots:
    void init()
    {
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

    // The skin and the markers are decoration; everything else a person can use is there.
    void theTreeHasNoPicturesAndEveryControl()
    {
        QList<QObject *> objects;
        collect(ifaceOf(w.get()), objects);
        for (QObject *o : objects)
            QVERIFY2(!qobject_cast<TImage *>(o), qPrintable(o->objectName()));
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
        QCOMPARE(bool(state.readOnly), role == QAccessible::StaticText);
        QCOMPARE(bool(state.checkable), role == QAccessible::RadioButton);
        QVERIFY(!state.invisible);
    }

    // (That the changes are announced needs a platform bridge: the AT-SPI test sees them.)
    void statusCaptionsReadWhatTheyShow()
    {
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

    // A reader's press is answered first and runs the command from the event loop, as a click.
    void pressRunsTheCommand_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("changes");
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
        if (label != "ReadPhLab" && label != "PicLab" && label != "VidLab") {
            // Commands that act on a listing: a read phone with the second entry highlighted.
            w->ReadPhLabClick();
            w->ReadMobile();
            w->Timer1Timer();
            w->ListBox1->setCurrentIndex(w->ListBox1->model()->index(1, 0));
        }
        FakePhone::state().calls.clear();
        ifaceOf(labelNamed(label))->actionInterface()->doAction(action);
        QVERIFY(FakePhone::state().calls.isEmpty());
        QVERIFY(!w->shownCategory() || label != "ReadPhLab");
        QTRY_COMPARE(FakePhone::phoneChanges(), changes);
        QTRY_COMPARE(int(w->shownCategory().value_or(MediaCategory(-1))), shown);
        if (label == "ReadPhLab") {
            QCOMPARE(FakePhone::callsNamed("File_List").size(), 1);
            QCOMPARE(w->entries(MediaCategory::Audio)->count(), 2);
        }
        QCOMPARE(w->isVisible(), label != "CloseLab");
    }

    void aPressThatFailsShowsTheErrorBox()
    {
        showCategory(MediaCategory::Audio);
        FakePhone::state().freeBytes = 1024 * 1024;
        w->ReadMobile();
        ModalDriver driver;
        driver.onDialog = [](QFileDialog *dialog) {
            ModalDriver::typeName(dialog, QDir::temp().filePath("no such file.mp3"));
        };
        ifaceOf(w->LoadLab)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].text, QString("File not found."));
        QCOMPARE(driver.boxes[0].title, TApplication::title());
    }
};

PHONEMEDIA_WINDOW_TEST_MAIN(tst_Accessibility)

#include "tst_Accessibility.moc"
