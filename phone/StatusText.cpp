#include "phone/StatusText.h"

#include "p2kapi/include/P2kApi.h"

#include <dlfcn.h>

namespace StatusText
{

namespace
{

using StatusTextCall = const char *(P2K_CALL *)();

constexpr const char *kSymbol = "P2K_StatusText";

std::optional<QByteArray> call(StatusTextCall text)
{
    if (!text)
        return std::nullopt;
    // Copied at once: the text lasts only until the library's next call.
    const char *reason = text();
    return QByteArray(reason ? reason : "");
}

StatusTextCall lookUp(void *handle)
{
    return reinterpret_cast<StatusTextCall>(::dlsym(handle, kSymbol));
}

} // namespace

std::optional<QByteArray> read()
{
    // The library is loaded once and stays: one lookup is enough.
    static const StatusTextCall text = lookUp(RTLD_DEFAULT);
    return call(text);
}

std::optional<QByteArray> readFrom(void *handle)
{
    return handle ? call(lookUp(handle)) : std::nullopt;
}

QString toolTip(bool connected)
{
    if (connected)
        return {};
    const std::optional<QByteArray> reason = read();
    // The library builds its reasons from folder names, which are UTF-8 on this system.
    return reason ? QString::fromUtf8(*reason) : QString();
}

} // namespace StatusText
