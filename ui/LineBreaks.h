#pragma once

#include <QString>

// Qt breaks lines only at LF; captions from the classic toolkit also break at CR and CR LF.
inline QString withLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
