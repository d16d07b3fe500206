/*
 * Lowers the process's soft core size limit to zero, reading both limits first so that the hard
 * one is written back unchanged.
 */
#include "platform/CoreDumps.h"

#include <cerrno>

#include <sys/resource.h>

namespace quedra {

std::optional<QString> keepSecretsOutOfCoreDumps()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0)
        return qt_error_string(errno);
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_CORE, &limit) != 0)
        return qt_error_string(errno);
    return std::nullopt;
}

} // namespace quedra
