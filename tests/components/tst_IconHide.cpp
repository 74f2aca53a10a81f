#include "ui/IconHide.h"

#include <QTest>
#include <QWidget>

#include <memory>

// The platform-independent side: one flag for the whole program, and no harm where the window
// system has no taskbar hint (offscreen here).
class tst_IconHide : public QObject
{
    Q_OBJECT

private slots:
    void hiddenIsOneSharedFlag();
    void windowsStayNormalWithoutTaskbarHint();
};

void tst_IconHide::hiddenIsOneSharedFlag()
{
    auto first = std::make_unique<TIconHide>();
    QCOMPARE(first->Hidden(), true);
    QCOMPARE(first->property("Hidden"), QVariant(true));

    TIconHide second;
    QCOMPARE(second.Hidden(), true);

    first->setHidden(false);
    QCOMPARE(second.Hidden(), false);
    QVERIFY(second.setProperty("Hidden", true));
    QCOMPARE(first->Hidden(), true);
    second.setHidden(false);

    // Creating one turns it on again for all.
    TIconHide third;
    QCOMPARE(first->Hidden(), true);
    QCOMPARE(second.Hidden(), true);

    // The flag outlives the instances that set it.
    first.reset();
    QCOMPARE(third.Hidden(), true);
}

void tst_IconHide::windowsStayNormalWithoutTaskbarHint()
{
    QWidget window;
    const Qt::WindowFlags flags = window.windowFlags();
    TIconHide hide;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (bool hidden : {false, true, false}) {
        hide.setHidden(hidden);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowFlags(), flags);
        QVERIFY(window.testAttribute(Qt::WA_QuitOnClose));
    }
}

QTEST_MAIN(tst_IconHide)
#include "tst_IconHide.moc"
