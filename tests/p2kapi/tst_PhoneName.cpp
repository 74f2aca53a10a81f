// The one converter between the phone's names (code page 1251, with "~HHHH;" escapes) and
// UTF-8, which the MTP transport, the card transport and the program all use.
#include "p2kapi/common/PhoneName.h"
#include "phone/PhoneText.h"

#include <QTest>
#include <iconv.h>

class tst_PhoneName : public QObject
{
    Q_OBJECT

private slots:
    void nameRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("cp1251");
        QTest::newRow("ascii") << QByteArray("ring.mp3") << QByteArray("ring.mp3");
        QTest::newRow("cyrillic") << QByteArray("звонок.mp3")
                                  << QByteArray("\xE7\xE2\xEE\xED\xEE\xEA.mp3");
        QTest::newRow("euro in 1251") << QByteArray("\xE2\x82\xAC") << QByteArray("\x88");
        QTest::newRow("not in 1251") << QByteArray("日本.mp3") << QByteArray("~65E5;~672C;.mp3");
        QTest::newRow("beyond 16 bits")
            << QByteArray("\xF0\x9F\x8E\xB5.mp3") << QByteArray("~1F3B5;.mp3");
        QTest::newRow("a tilde") << QByteArray("a~b") << QByteArray("a~b");
        QTest::newRow("a tilde last") << QByteArray("a~") << QByteArray("a~");
        QTest::newRow("escape lookalike") << QByteArray("~0041;") << QByteArray("~007E;0041;");
        QTest::newRow("lookalike inside")
            << QByteArray("x~65E5;y.mp3") << QByteArray("x~007E;65E5;y.mp3");
        QTest::newRow("lookalike in lower case")
            << QByteArray("~00e9;") << QByteArray("~007E;00e9;");
        QTest::newRow("lookalike of six digits")
            << QByteArray("~01F3B5;") << QByteArray("~007E;01F3B5;");
        QTest::newRow("an escaped tilde's lookalike")
            << QByteArray("~007E;") << QByteArray("~007E;007E;");
        QTest::newRow("two tildes") << QByteArray("~~0041;") << QByteArray("~~007E;0041;");
        QTest::newRow("a tilde before an escape")
            << QByteArray("~\xE6\x97\xA5") << QByteArray("~~65E5;");
        QTest::newRow("three digits") << QByteArray("~041;") << QByteArray("~041;");
        QTest::newRow("seven digits") << QByteArray("~0000041;") << QByteArray("~0000041;");
        QTest::newRow("no semicolon") << QByteArray("~0041.mp3") << QByteArray("~0041.mp3");
        QTest::newRow("beyond Unicode") << QByteArray("~110000;") << QByteArray("~110000;");
        QTest::newRow("backslash") << QByteArray("a\\b") << QByteArray("a~005C;b");
        QTest::newRow("control byte") << QByteArray("a\nb\x7F") << QByteArray("a~000A;b~007F;");
        QTest::newRow("stray byte") << QByteArray("a\xFF"
                                                  "b")
                                    << QByteArray("a~DCFF;b");
    }
    void nameRoundTrip()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, cp1251);
        QCOMPARE(QByteArray::fromStdString(p2k::PhoneName::toPhone1251(utf8.toStdString())),
                 cp1251);
        // Every name a phone or card holds comes back to itself.
        const auto back =
            p2k::PhoneName::fromPhone1251(cp1251.toStdString(), p2k::PhoneName::Names::Any);
        QVERIFY(back);
        QCOMPARE(QByteArray::fromStdString(*back), utf8);
    }

    // Portable names (an MTP phone's) refuse what phones and FAT refuse; any name (a card on a
    // POSIX file system) refuses only what would change the path.
    void nameRefused_data()
    {
        QTest::addColumn<QByteArray>("cp1251");
        QTest::addColumn<bool>("anyTakesIt");
        for (const char *name :
             {"a\"b", "a*b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b", "~003F;"})
            QTest::newRow(name) << QByteArray(name) << true;
        QTest::newRow("control byte") << QByteArray("a~0001;") << true;
        for (const char *name : {"", ".", "..", "~002F;", "a~0000;", "\x98", "~002E;",
                                 "~002E;~002E;", "~002E;.", "~0000;"})
            QTest::newRow(name) << QByteArray(name) << false;
    }
    void nameRefused()
    {
        QFETCH(QByteArray, cp1251);
        QFETCH(bool, anyTakesIt);
        QVERIFY(!p2k::PhoneName::fromPhone1251(cp1251.toStdString()));
        QCOMPARE(p2k::PhoneName::fromPhone1251(cp1251.toStdString(), p2k::PhoneName::Names::Any)
                     .has_value(),
                 anyTakesIt);
    }

    // Every byte of the code page, against the C library's own table.
    void nameTableMatchesIconv()
    {
        iconv_t cd = iconv_open("UTF-8", "CP1251");
        QVERIFY(cd != iconv_t(-1));
        for (int b = 1; b < 256; ++b) {
            char in = char(b);
            char out[8] = {};
            char *inPtr = &in, *outPtr = out;
            size_t inLeft = 1, outLeft = sizeof out;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1))
                continue; // undefined in the code page
            // Inside a name: a lone "." is a step in the path, not the byte's own case.
            const std::string utf8 = "x" + std::string(out, sizeof out - outLeft);
            const bool escaped = b == '/' || b == '\\' || b < 0x20 || b == 0x7F;
            const QByteArray expected =
                "x" + (escaped
                           ? QByteArray("~00") +
                                 QByteArray::number(b, 16).toUpper().rightJustified(2, '0') + ';'
                           : QByteArray(1, char(b)));
            QCOMPARE(QByteArray::fromStdString(p2k::PhoneName::toPhone1251(utf8)), expected);
        }
        iconv_close(cd);
    }

    // Names that would read as no name or as a step in the path list as escapes, which no
    // upload can take back.
    void stepNamesEscaped_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("cp1251");
        QTest::newRow("empty") << QByteArray("") << QByteArray("~0000;");
        QTest::newRow("dot") << QByteArray(".") << QByteArray("~002E;");
        QTest::newRow("dot dot") << QByteArray("..") << QByteArray("~002E;~002E;");
        QTest::newRow("three dots are a name") << QByteArray("...") << QByteArray("...");
    }
    void stepNamesEscaped()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(QByteArray, cp1251);
        QCOMPARE(QByteArray::fromStdString(p2k::PhoneName::toPhone1251(utf8.toStdString())),
                 cp1251);
    }

    // A local name goes to the phone as the program writes it, lands there under itself, lists
    // back as the very bytes the program sent (which is how an upload is checked), and shows
    // as the local name again.
    void localNameLandsAsItself_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("plain") << "ring.mp3" << QByteArray("ring.mp3");
        QTest::newRow("cyrillic") << "звонок.mp3" << QByteArray("\xE7\xE2\xEE\xED\xEE\xEA.mp3");
        QTest::newRow("a tilde") << "a~b.mp3" << QByteArray("a~b.mp3");
        QTest::newRow("escape lookalike") << "~0041;.mp3" << QByteArray("~007E;0041;.mp3");
        QTest::newRow("lookalike of a letter 1251 lacks")
            << "~65E5;.mp3" << QByteArray("~007E;65E5;.mp3");
        QTest::newRow("two lookalikes") << "~0041;~0042;" << QByteArray("~007E;0041;~007E;0042;");
        QTest::newRow("an escaped tilde's lookalike")
            << "~007E;0041;" << QByteArray("~007E;007E;0041;");
        QTest::newRow("not quite a lookalike") << "~004;.mp3" << QByteArray("~004;.mp3");
        QTest::newRow("tildes around") << "~~0041;~" << QByteArray("~~007E;0041;~");
    }
    void localNameLandsAsItself()
    {
        QFETCH(QString, local);
        QFETCH(QByteArray, sent);
        const std::optional<QByteArray> written = PhoneText::encodeName(local);
        QVERIFY(written);
        QCOMPARE(*written, sent);
        const std::string utf8 = local.toStdString();
        const auto landed = p2k::PhoneName::fromPhone1251(written->toStdString());
        QVERIFY(landed);
        QCOMPARE(QString::fromStdString(*landed), local);
        QCOMPARE(QByteArray::fromStdString(p2k::PhoneName::toPhone1251(utf8)), sent);
        QCOMPARE(PhoneText::decodeName(sent.constData(), int(sent.size())), local);
    }

    // A listed name that no upload of the program's wrote shows as the phone lists it.
    void listedNameShown_data()
    {
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a letter 1251 lacks") << QByteArray("~65E5;.mp3") << "~65E5;.mp3";
        QTest::newRow("an escaped tilde alone") << QByteArray("~007E;") << "~007E;";
        QTest::newRow("an escaped tilde before text") << QByteArray("~007E;zz") << "~007E;zz";
        QTest::newRow("cut short") << QByteArray("a~007E;0041") << "a~007E;0041";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void listedNameShown()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QString, shown);
        QCOMPARE(PhoneText::decodeName(listed.constData(), int(listed.size())), shown);
    }

    // The program shows and writes phone text through the same table.
    void programTextAgrees()
    {
        for (int b = 1; b < 256; ++b) {
            const char32_t c = p2k::PhoneName::from1251(static_cast<unsigned char>(b));
            const QChar shown = PhoneText::decodeByte(static_cast<unsigned char>(b));
            if (c == 0) {
                QCOMPARE(shown, QChar(QChar::ReplacementCharacter));
                continue;
            }
            QCOMPARE(char32_t(shown.unicode()), c);
            const auto written = PhoneText::encode(QString(shown));
            QVERIFY(written);
            QCOMPARE(*written, QByteArray(1, char(b)));
        }
        QVERIFY(!PhoneText::encode(QStringLiteral("\u65E5")));
    }
};

QTEST_APPLESS_MAIN(tst_PhoneName)
#include "tst_PhoneName.moc"
