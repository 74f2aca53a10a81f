#pragma once

#include "media/Categories.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace Upload
{

// Phone memory that must stay free after an upload, in kilobytes.
constexpr double kReserveKb = 50;

// The chosen file's name without its folders.
QString localName(const QString &chosenPath);

// Whether a file of entrySize bytes (-1 for none) leaves the reserve free.
bool spaceRuleAllows(double freeKb, qint64 entrySize);

// The phone's bytes for a local file name, or nothing when the phone's 8-bit code page has no
// form for one of its characters.
std::optional<QByteArray> phoneName(const QString &localName);

QByteArray targetPath(MediaCategory category, const QByteArray &phoneName);

} // namespace Upload
