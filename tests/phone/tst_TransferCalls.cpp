// The optional transfer calls, looked up by name: a library of another maker has none of them
// and gets the upload every phone library takes.
#include "phone/TransferCalls.h"
#include "tests/support/FakePhone.h"

#include <QTest>
#include <dlfcn.h>

class tst_TransferCalls : public QObject
{
    Q_OBJECT

private slots:
    void init() { FakePhone::reset(); }
    // Rebinds to the whole process, so no test stays bound to a library handle it has already
    // closed.
    void cleanup() { TransferCalls::bind(RTLD_DEFAULT); }

    void aLibraryWithoutThemUploadsTheOldWay()
    {
        void *minimal = ::dlopen(MINIMAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(minimal, ::dlerror());
        QVERIFY(::dlsym(minimal, "P2K_GetStatus"));
        // The minimal library exports none of the optional calls, so every pointer stays null and
        // every wrapper falls back: no reading, a default Way, no progress, and cancel returns
        // false without reaching the library.
        TransferCalls::bind(minimal);
        const TransferCalls::Calls &calls = TransferCalls::bound();
        QVERIFY(!calls.abilities && !calls.setSize && !calls.progress && !calls.cancel &&
                !calls.read);
        QVERIFY(!TransferCalls::canRead());
        QCOMPARE(TransferCalls::way(), TransferCalls::Way{});
        QCOMPARE(TransferCalls::progress(), std::nullopt);
        QVERIFY(!TransferCalls::cancel());
        QCOMPARE(FakePhone::state().cancels.load(), 0);
        ::dlclose(minimal);
    }

    void ourLibraryHasThemAll()
    {
        // RTLD_DEFAULT searches the whole process, where this test finds the optional calls
        // FakePhone provides.
        TransferCalls::bind(RTLD_DEFAULT);
        const TransferCalls::Calls &calls = TransferCalls::bound();
        QVERIFY(calls.abilities && calls.setSize && calls.progress && calls.cancel && calls.read);
        QVERIFY(TransferCalls::canRead());
        QCOMPARE(TransferCalls::way(), (TransferCalls::Way{true, true, true, true, true}));
        // With no upload or read under way, P2K_Progress reports these walk numbers.
        FakePhone::state().walkDone = 3;
        FakePhone::state().walkTotal = 9;
        const std::optional<P2kProgress> walk = TransferCalls::progress();
        QVERIFY(walk);
        QCOMPARE(walk->activity, P2K_ACTIVITY_READING_PHONE);
        QCOMPARE(walk->done, 3LL);
        QVERIFY(TransferCalls::cancel());
        QCOMPARE(FakePhone::state().cancels.load(), 1);
    }

    // What each set of abilities and calls allows.
    void ways_data()
    {
        QTest::addColumn<bool>("allCalls");
        QTest::addColumn<unsigned>("abilities");
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<bool>("keepsOld");
        QTest::addColumn<bool>("canCancel");
        // In these rows, abilities value 1 alone decides pieces, size announcement and cancelling,
        // and value 2 alone decides keeping the old file; without the calls every ability is
        // ignored, and progress depends on the calls alone.
        QTest::newRow("all") << true << 3u << true << true << true;
        QTest::newRow("appends only") << true << 1u << true << false << true;
        QTest::newRow("keeps the old file only") << true << 2u << false << true << false;
        QTest::newRow("says nothing more") << true << 0u << false << false << false;
        QTest::newRow("abilities without the calls") << false << 3u << false << false << false;
    }
    void ways()
    {
        QFETCH(bool, allCalls);
        QFETCH(unsigned, abilities);
        QFETCH(bool, pieces);
        QFETCH(bool, keepsOld);
        QFETCH(bool, canCancel);
        // A default-built Calls has no pointers, standing for a library without the optional
        // calls.
        const TransferCalls::Calls calls =
            allCalls ? TransferCalls::lookUp(RTLD_DEFAULT) : TransferCalls::Calls{};
        const TransferCalls::Way way = TransferCalls::wayFor(calls, abilities);
        QCOMPARE(way.pieces, pieces);
        QCOMPARE(way.keepsOld, keepsOld);
        QCOMPARE(way.canCancel, canCancel);
        QCOMPARE(way.announcesSize, pieces);
        QCOMPARE(way.reportsProgress, allCalls);
    }
};

QTEST_GUILESS_MAIN(tst_TransferCalls)
#include "tst_TransferCalls.moc"
