// The library's reason for no phone, looked up at run time: used when the library has the
// call, and nothing at all when it does not.
#include "phone/StatusText.h"
#include "tests/support/FakePhone.h"

#include <QTest>
#include <dlfcn.h>

class tst_StatusText : public QObject
{
    Q_OBJECT

private slots:
    void init() { FakePhone::reset(); }

    void libraryWithTheCall()
    {
        FakePhone::state().statusText = "No card: /media/me/CARD does not exist";
        QCOMPARE(StatusText::read(),
                 std::optional<QByteArray>("No card: /media/me/CARD does not exist"));
        void *self = ::dlopen(nullptr, RTLD_NOW);
        QVERIFY(self);
        QCOMPARE(StatusText::readFrom(self),
                 std::optional<QByteArray>("No card: /media/me/CARD does not exist"));
        ::dlclose(self);

        FakePhone::state().statusText.clear();
        QCOMPARE(StatusText::read(), std::optional<QByteArray>(QByteArray()));
    }

    void libraryWithoutTheCall()
    {
        void *minimal = ::dlopen(MINIMAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(minimal, ::dlerror());
        // The library is a phone library: it has the calls every one has.
        QVERIFY(::dlsym(minimal, "P2K_GetStatus"));
        QCOMPARE(StatusText::readFrom(minimal), std::nullopt);
        QCOMPARE(StatusText::readFrom(nullptr), std::nullopt);
        ::dlclose(minimal);
    }

    void toolTipOnlyWhileDisconnected_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("toolTip");

        QTest::newRow("no phone") << false << QByteArray("No card") << QString("No card");
        QTest::newRow("UTF-8 folder") << false << QByteArray("/media/\xd0\x9a is missing")
                                      << QString::fromUtf8("/media/К is missing");
        QTest::newRow("connected") << true << QByteArray("stale") << QString();
        QTest::newRow("nothing said") << false << QByteArray() << QString();
    }

    void toolTipOnlyWhileDisconnected()
    {
        QFETCH(bool, connected);
        QFETCH(QByteArray, reason);
        QFETCH(QString, toolTip);

        FakePhone::state().statusText = reason;
        QCOMPARE(StatusText::toolTip(connected), toolTip);
        // Connected, the library is not even asked.
        QCOMPARE(FakePhone::state().statusTextReads.load(), connected ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(tst_StatusText)
#include "tst_StatusText.moc"
