#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// The program's catalogs: phonemedia_<language>.qm, built from translations/*.ts.
namespace Translations
{

// Where the catalogs lie: beside the program in a build tree, and the installed tree's
// share/phonemedia/translations, found relative to the program.
QStringList folders();

// Loads into the application the first catalog that matches one of the locale's languages (in
// the order QLocale::uiLanguages() gives them: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), and
// then Qt's own for that language, for the buttons of its dialogs, when it is installed.
// Returns the catalog's language, or "" when none matches (C and POSIX name no language, others
// may have no catalog): then nothing is loaded and every text shows as it is written.
QString install(const QLocale &locale = QLocale::system(), const QStringList &where = folders());

} // namespace Translations
