#include "platform/open_file_limit.h"

#include <QFile>

#include <sys/resource.h>

namespace corvane {

namespace {

// The most descriptors one process may have (fs.nr_open); RLIMIT_NOFILE cannot go above it.
rlim_t kernelMaximum() {
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    bool ok = false;
    rlim_t value = 0;
    if (file.open(QIODevice::ReadOnly))
        value = rlim_t(file.readLine(64).trimmed().toULongLong(&ok));
    return ok && value > 0 ? value : rlim_t(1024 * 1024);
}

} // namespace

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kernelMaximum() : limit.rlim_max;
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace corvane
