/*
 * Installs the program's translation catalog from the first folder that has one for the locale,
 * then Qt's own catalog for whichever language that catalog turned out to be.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translations
{

QStringList folders()
{
    const QDir program(QCoreApplication::applicationDirPath());
    // The build-tree folder comes first, so a program run from its build uses those catalogs.
    return {program.filePath(QStringLiteral("translations")),
            program.filePath(QStringLiteral(PHONEMEDIA_BIN_TO_TRANSLATIONS))};
}

QString install(const QLocale &locale, const QStringList &where)
{
    auto *catalog = new QTranslator(QCoreApplication::instance());
    bool loaded = false;
    for (const QString &folder : where) {
        loaded = catalog->load(locale, QStringLiteral("phonemedia"), QStringLiteral("_"), folder);
        if (loaded)
            break;
    }
    // A catalog that failed to load or to install is deleted, and nothing is installed.
    if (!loaded || !QCoreApplication::installTranslator(catalog)) {
        delete catalog;
        return {};
    }
    // Qt's own texts in the same language as ours, never in another one.
    const QString language = catalog->language();
    auto *qt = new QTranslator(QCoreApplication::instance());
    // Without qtbase, only Qt's dialog texts stay untranslated; the program's catalog remains
    // installed.
    if (qt->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return language;
}

} // namespace Translations
