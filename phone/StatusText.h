#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Why no phone is connected, as the library puts it. The call that says so is an addition of
// our own library's; another library with the same eleven calls may lack it, so it is looked
// up at run time and used only when it is there.
namespace StatusText
{

// The library's reason, "" while a phone is connected; nothing when the library cannot say.
std::optional<QByteArray> read();
// The same from the library behind a dlopen() handle; for tests of the lookup.
std::optional<QByteArray> readFrom(void *handle);

// What ConnLab's tooltip shows: the reason while no phone is connected, else nothing.
QString toolTip(bool connected);

} // namespace StatusText
