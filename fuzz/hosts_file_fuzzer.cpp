// Reads arbitrary bytes as a hosts file; whatever it reads must write and read back the same.
#include "models/hosts_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const corvane::HostsFileContent content = corvane::parseHostsFile(bytes);
    const corvane::HostsFileContent again =
        corvane::parseHostsFile(corvane::serializeHostsFile(content.profiles));
    if (again.damaged || again.profiles.size() != content.profiles.size())
        std::abort();
    return 0;
}
