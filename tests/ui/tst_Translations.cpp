#include "media/LocalFile.h"
#include "tests/support/FakePhone.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/WindowFixture.h"
#include "ui/Application.h"
#include "ui/Layout.h"
#include "ui/ListBox.h"
#include "ui/Media.h"
#include "ui/Translations.h"
#include "ui/XPLabel.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstdio>

// The catalogs themselves, and the program's texts in the locales a person may have. A locale
// and a scale are fixed when a process starts, so each row of those runs this executable again
// as a probe (PHONEMEDIA_PROBE=texts or fit) in that locale and at that scale; the probe loads
// the catalogs as the program does, builds the window and prints what it found.

namespace
{

constexpr const char *kProbeVariable = "PHONEMEDIA_PROBE";

// ---- The probe: runs in the child ----------------------------------------------------------

void say(const QString &key, const QString &value)
{
    const QByteArray line = (key + QLatin1Char('\t') + value + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
}

bool hasCyrillic(const QString &text)
{
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// The texts a person meets first: a caption, a hint, a box, an error, a reader's name.
int probeTexts()
{
    FakePhone::reset();
    FakePhone::state().status = 0; // no phone: Open says so in a box
    const std::unique_ptr<TOne> w = makeShownWindow();
    if (!w)
        return 1;
    say(QStringLiteral("caption"), w->ReadPhLab->Caption());
    w->LabelMouseEnter(w->ReadPhLab);
    say(QStringLiteral("hint"), w->HintLab->Caption());
    say(QStringLiteral("intro"), w->Label1->text().section(QLatin1Char('\n'), 0, 0));
    say(QStringLiteral("list"), w->ListBox1->accessibleName());
    say(QStringLiteral("error"), LocalFile::errorMessage(ENOENT));
    ModalDriver driver;
    QString button;
    driver.whileBoxShown = [&button] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            button = box->button(QMessageBox::Ok)->text();
    };
    w->AudLabClick();
    w->LoadLabClick();
    if (driver.boxes.size() != 1)
        return 1;
    say(QStringLiteral("box caption"), driver.boxes.first().title);
    say(QStringLiteral("box text"), driver.boxes.first().text);
    say(QStringLiteral("box button"), button);
    // Qt's own texts, as its dialogs show them: the file dialog's Cancel.
    say(QStringLiteral("qt"), QCoreApplication::translate("QPlatformTheme", "Cancel"));
    return 0;
}

// Where a picture has ink, in its own pixels; empty when it has none.
QRect inkOf(const QImage &image)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                ink |= QRect(x, y, 1, 1);
    }
    return ink;
}

// The label painted alone, at the screen's scale, over nothing.
QImage paintedAlone(QWidget *label, qreal scale)
{
    QImage image(label->size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    label->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The caption as it would be drawn with room to spare on both sides: in the same font the label
// uses, so it shows what the label would cut off.
QRect uncutInk(const TXPLabel *label, qreal scale)
{
    constexpr int kSpare = 40; // even, so a half of it is whole pixels at 1.5x
    TXPLabel wide;
    wide.setAutoSize(false);
    wide.setFitWidth(false);
    wide.setFont(label->captionFont());
    wide.setOffset(label->Offset());
    wide.setCaptionAlignment(label->CaptionAlignment());
    wide.setCaption(label->Caption());
    wide.resize(label->width() + 2 * kSpare, label->height());
    int shift = 0;
    if (label->CaptionAlignment() == TXPLabel::caCenter)
        shift = kSpare;
    else if (label->CaptionAlignment() == TXPLabel::caRight)
        shift = 2 * kSpare;
    return inkOf(paintedAlone(&wide, scale)).translated(-qRound(shift * scale), 0);
}

// Every caption on view shows whole and keeps clear of every other caption.
QStringList captionProblems(TOne *w, qreal scale)
{
    QStringList problems;
    QList<QPair<TXPLabel *, QRect>> inks;
    for (int i = 0; i < Layout::LabelCount; ++i) {
        TXPLabel *label = w->label(Layout::LabelId(i));
        if (!label->isVisibleTo(w) || label->Caption().isEmpty())
            continue;
        const QRect ink = inkOf(paintedAlone(label, scale));
        const QRect uncut = uncutInk(label, scale);
        const QString what =
            label->objectName() + QStringLiteral(" \"") + label->Caption() + QStringLiteral("\"");
        if (ink.left() != uncut.left() || ink.right() != uncut.right())
            problems << what + QStringLiteral(" is cut: ink %1..%2 of %3..%4")
                                   .arg(ink.left())
                                   .arg(ink.right())
                                   .arg(uncut.left())
                                   .arg(uncut.right());
        const QPoint at = label->mapTo(w, QPoint()) * scale;
        inks.append({label, ink.translated(at)});
    }
    for (int i = 0; i < inks.size(); ++i) {
        for (int j = i + 1; j < inks.size(); ++j) {
            // Touching counts: ink in neighbouring pixels reads as one word.
            if (inks[i].second.adjusted(-1, -1, 1, 1).intersects(inks[j].second))
                problems << inks[i].first->objectName() + QStringLiteral(" touches ") +
                                inks[j].first->objectName();
        }
    }
    return problems;
}

// The captions at start, then at the longest values a phone can give, then the hint line with
// every hint.
int probeFit()
{
    FakePhone::reset();
    const std::unique_ptr<TOne> w = makeShownWindow();
    if (!w)
        return 1;
    const qreal scale = w->devicePixelRatioF();
    say(QStringLiteral("scale"), QString::number(scale));
    say(QStringLiteral("caption"), w->ReadPhLab->Caption());
    QStringList problems = captionProblems(w.get(), scale);

    FakePhone::State &phone = FakePhone::state();
    phone.model = QByteArray("W\0W\0W\0W", 7);
    phone.firmware = QByteArray(16, 'W');
    phone.flex = QByteArray(15, 'W');
    phone.useCountOverride = true;
    phone.countOverride = 2147483647;
    phone.freeBytes = 2147483647;
    phone.volume = QByteArray("\0/a", 3);
    w->PhoneConnected();
    w->ReadMobile();
    say(QStringLiteral("memory"), w->MemLab->Caption());
    say(QStringLiteral("count"), w->ColFile->Caption());
    problems << captionProblems(w.get(), scale);

    for (const Layout::HoverSpec &hover : Layout::kHover) {
        w->LabelMouseEnter(w->label(hover.label));
        problems << captionProblems(w.get(), scale);
        w->LabelMouseLeave(w->label(hover.label));
    }
    problems.removeDuplicates();
    for (const QString &problem : problems)
        say(QStringLiteral("problem"), problem);
    return 0;
}

int runProbe(const QByteArray &kind)
{
    // The program's own start-up choice, from the locale this process was given.
    const QString language =
        Translations::install(QLocale::system(), {QStringLiteral(PHONEMEDIA_TRANSLATIONS_DIR)});
    say(QStringLiteral("language"), language);
    if (kind == "texts")
        return probeTexts();
    if (kind == "fit")
        return probeFit();
    return 2;
}

// ---- The parent ----------------------------------------------------------------------------

// Runs the probe in a locale that the environment gives as a person's would, at a scale.
QMap<QString, QStringList> probe(const QByteArray &kind, const QStringList &locale,
                                 const QString &scale = QStringLiteral("1"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        env.remove(QString::fromLatin1(name));
    for (const QString &setting : locale)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    env.insert(QString::fromLatin1(kProbeVariable), QString::fromLatin1(kind));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QMap<QString, QStringList> found;
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        found[QStringLiteral("failed")] << QString::number(child.exitCode());
        return found;
    }
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        if (line.contains(QLatin1Char('\t')))
            found[line.section(QLatin1Char('\t'), 0, 0)] << line.section(QLatin1Char('\t'), 1);
    return found;
}

struct Message {
    QString context, source, translation, type;
};

QList<Message> readCatalog(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            message = Message{context, {}, {}, {}};
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText();
            messages.append(message);
        }
    }
    return xml.hasError() ? QList<Message>() : messages;
}

QStringList catalogs()
{
    QStringList paths;
    const QDir folder(QStringLiteral(PHONEMEDIA_TS_DIR));
    for (const QString &name : folder.entryList({QStringLiteral("phonemedia_*.ts")}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

QStringList placeholders(const QString &text)
{
    QStringList found;
    static const QRegularExpression number(QStringLiteral("%[0-9]+"));
    for (auto it = number.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

} // namespace

class tst_Translations : public QObject
{
    Q_OBJECT

private slots:
    // Every text has a finished translation in every catalog, with the same placeholders.
    void catalogsAreFinished_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList paths = catalogs();
        QVERIFY(paths.size() >= 2);
        for (const QString &path : paths)
            QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
    }
    void catalogsAreFinished()
    {
        QFETCH(QString, path);
        const QList<Message> messages = readCatalog(path);
        QVERIFY2(!messages.isEmpty(), qPrintable(path));
        for (const Message &m : messages) {
            const QString where = m.context + QStringLiteral(": ") + m.source;
            QVERIFY2(m.type.isEmpty(), qPrintable(where + QStringLiteral(" is ") + m.type));
            QVERIFY2(!m.translation.isEmpty(), qPrintable(where));
            QCOMPARE(placeholders(m.translation), placeholders(m.source));
        }
    }

    // lupdate over today's sources finds every marked text already in each catalog, and no
    // text there that the sources no longer have.
    void catalogsHoldEveryMarkedText()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QStringList arguments{QStringLiteral("-no-obsolete"), QStringLiteral("-locations"),
                              QStringLiteral("none"), QStringLiteral("-extensions"),
                              QStringLiteral("h,cpp")};
        for (const char *layer : {"phone", "media", "ui"})
            arguments << QStringLiteral(PHONEMEDIA_SOURCE_DIR "/") + QLatin1String(layer);
        arguments << QStringLiteral("-ts");
        QStringList copies;
        for (const QString &path : catalogs()) {
            copies << scratch.filePath(QFileInfo(path).fileName());
            QVERIFY(QFile::copy(path, copies.last()));
            arguments << copies.last();
        }
        QProcess lupdate;
        lupdate.start(QStringLiteral(LUPDATE), arguments);
        QVERIFY(lupdate.waitForFinished(120000));
        QCOMPARE(lupdate.exitCode(), 0);
        for (int i = 0; i < copies.size(); ++i) {
            const QList<Message> updated = readCatalog(copies[i]);
            for (const Message &m : updated)
                QVERIFY2(m.type.isEmpty(), qPrintable(QFileInfo(copies[i]).fileName() +
                                                      QStringLiteral(": not translated: ") +
                                                      m.context + QStringLiteral(": ") + m.source));
            QCOMPARE(updated.size(), readCatalog(catalogs()[i]).size());
        }
    }

    // The English catalog has no Russian left in it, and the Russian one no English: a text
    // copied over untranslated would show in the wrong language.
    void eachCatalogIsInItsLanguage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cyrillic");
        QTest::newRow("English") << QStringLiteral(PHONEMEDIA_TS_DIR "/phonemedia_en.ts") << false;
        QTest::newRow("Russian") << QStringLiteral(PHONEMEDIA_TS_DIR "/phonemedia_ru.ts") << true;
    }
    void eachCatalogIsInItsLanguage()
    {
        QFETCH(QString, path);
        QFETCH(bool, cyrillic);
        const QList<Message> messages = readCatalog(path);
        QVERIFY(!messages.isEmpty());
        // Texts of placeholders and signs alone, and the file patterns, are the same in both.
        static const QRegularExpression letters(QStringLiteral("\\p{L}{3,}"));
        for (const Message &m : messages) {
            QString words = m.translation;
            words.remove(QRegularExpression(QStringLiteral("\\*\\.\\w+")));
            if (!words.contains(letters))
                continue;
            QVERIFY2(hasCyrillic(words) == cyrillic,
                     qPrintable(m.source + QStringLiteral(" -> ") + m.translation));
        }
    }

    // The catalog follows the locale as Qt reads it; with none that matches, the texts are
    // exactly as written.
    void textsFollowTheLocale_data()
    {
        QTest::addColumn<QStringList>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected"); // caption, hint, box caption, box text, error
        const QStringList source{
            QStringLiteral("Read Phone"), QString::fromUtf8("Считать данные из телефона"),
            QString::fromUtf8("Сообщение от Tarlowen"), QString::fromUtf8("Телефон не подключен"),
            QStringLiteral("File not found")};
        const QStringList russian{
            QString::fromUtf8("Считать"), QString::fromUtf8("Считать данные из телефона"),
            QString::fromUtf8("Сообщение от Tarlowen"), QString::fromUtf8("Телефон не подключен"),
            QString::fromUtf8("Файл не найден")};
        const QStringList english{
            QStringLiteral("Read Phone"), QStringLiteral("Read the data from the phone"),
            QStringLiteral("Message from Tarlowen"), QStringLiteral("The phone is not connected"),
            QStringLiteral("File not found")};
        const QString none;
        const QString ru = QStringLiteral("ru_RU"), en = QStringLiteral("en_US");
        QTest::newRow("C") << QStringList{QStringLiteral("LANG=C")} << none << source;
        QTest::newRow("POSIX") << QStringList{QStringLiteral("LANG=POSIX")} << none << source;
        QTest::newRow("C.UTF-8") << QStringList{QStringLiteral("LANG=C.UTF-8")} << none << source;
        QTest::newRow("nothing set") << QStringList{} << none << source;
        QTest::newRow("German") << QStringList{QStringLiteral("LANG=de_DE.UTF-8")} << none
                                << source;
        QTest::newRow("Russian") << QStringList{QStringLiteral("LANG=ru_RU.UTF-8")} << ru
                                 << russian;
        QTest::newRow("English") << QStringList{QStringLiteral("LANG=en_US.UTF-8")} << en
                                 << english;
        QTest::newRow("British") << QStringList{QStringLiteral("LANG=en_GB.UTF-8")} << en
                                 << english;
        QTest::newRow("LANGUAGE first")
            << QStringList{QStringLiteral("LANGUAGE=de:ru"), QStringLiteral("LANG=en_US.UTF-8")}
            << ru << russian;
        QTest::newRow("LC_ALL over LANG")
            << QStringList{QStringLiteral("LC_ALL=ru_RU.UTF-8"), QStringLiteral("LANG=en_US.UTF-8")}
            << ru << russian;
        QTest::newRow("LC_MESSAGES over LANG")
            << QStringList{QStringLiteral("LC_MESSAGES=en_US.UTF-8"),
                           QStringLiteral("LANG=ru_RU.UTF-8")}
            << en << english;
        QTest::newRow("LC_ALL=C over LANG")
            << QStringList{QStringLiteral("LC_ALL=C"), QStringLiteral("LANG=ru_RU.UTF-8")} << none
            << source;
    }
    void textsFollowTheLocale()
    {
        QFETCH(QStringList, locale);
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        const QMap<QString, QStringList> found = probe("texts", locale);
        QVERIFY2(!found.contains(QStringLiteral("failed")), "the probe failed");
        QCOMPARE(found.value(QStringLiteral("language")).value(0), language);
        QCOMPARE(found.value(QStringLiteral("caption")).value(0), expected[0]);
        QCOMPARE(found.value(QStringLiteral("hint")).value(0), expected[1]);
        QCOMPARE(found.value(QStringLiteral("box caption")).value(0), expected[2]);
        QCOMPARE(found.value(QStringLiteral("box text")).value(0), expected[3]);
        QCOMPARE(found.value(QStringLiteral("error")).value(0), expected[4]);
        // The rest as written exactly where no catalog matched, else in the catalog's language.
        const QString intro = found.value(QStringLiteral("intro")).value(0);
        const QString list = found.value(QStringLiteral("list")).value(0);
        const QString button = found.value(QStringLiteral("box button")).value(0);
        const QString qt = found.value(QStringLiteral("qt")).value(0);
        if (language.isEmpty()) {
            QCOMPARE(intro, QString::fromUtf8("Данная программа предназначена для "));
            QCOMPARE(list, QStringLiteral("Audio files"));
            QCOMPARE(button, QStringLiteral("OK"));
            QCOMPARE(qt, QStringLiteral("Cancel"));
        } else {
            const bool russian = language.startsWith(QLatin1String("ru"));
            QCOMPARE(hasCyrillic(intro), russian);
            QCOMPARE(hasCyrillic(list), russian);
            // Qt's own buttons follow, where Debian's Qt translations are installed.
            if (russian && QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                         QStringLiteral("/qtbase_ru.qm")))
                QCOMPARE(qt, QString::fromUtf8("Отмена"));
        }
    }

    // Every caption, in every language, at every scale, shows whole and touches no other.
    void captionsFitTheirBars_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("readPhone");
        const QList<QPair<const char *, QString>> languages{
            {"C.UTF-8", QStringLiteral("Read Phone")},
            {"en_US.UTF-8", QStringLiteral("Read Phone")},
            {"ru_RU.UTF-8", QString::fromUtf8("Считать")}};
        for (const auto &language : languages)
            for (const char *scale : {"1", "1.5", "2"})
                QTest::addRow("%s at %sx", language.first, scale)
                    << QString::fromLatin1(language.first) << QString::fromLatin1(scale)
                    << language.second;
    }
    void captionsFitTheirBars()
    {
        QFETCH(QString, lang);
        QFETCH(QString, scale);
        QFETCH(QString, readPhone);
        const QMap<QString, QStringList> found =
            probe("fit", {QStringLiteral("LANG=") + lang}, scale);
        QVERIFY2(!found.contains(QStringLiteral("failed")), "the probe failed");
        // The probe ran where it was meant to: that scale, that language, the longest values.
        QCOMPARE(found.value(QStringLiteral("scale")).value(0).toDouble(), scale.toDouble());
        QCOMPARE(found.value(QStringLiteral("caption")).value(0), readPhone);
        QVERIFY(found.value(QStringLiteral("memory")).value(0).contains(QLatin1String("2097151")));
        QVERIFY(
            found.value(QStringLiteral("count")).value(0).endsWith(QLatin1String("2147483647")));
        const QStringList problems = found.value(QStringLiteral("problem"));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
};

int main(int argc, char *argv[])
{
    const QByteArray kind = qgetenv(kProbeVariable);
    TApplication app(argc, argv);
    if (!kind.isEmpty())
        return runProbe(kind);
    tst_Translations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_Translations.moc"
