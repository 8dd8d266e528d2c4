/*
 * Reads and writes the hosts file as one JSON array, with each element turned into or out of a
 * profile through the profile JSON functions.
 */
#include "models/hosts_file.h"

#include "models/host_profile_json.h"

namespace corvane {

HostsFileContent parseHostsFile(const QByteArray& bytes) {
    HostsFileContent content;
    // The parser rejects ill-formed UTF-8 inside strings and any non-ASCII byte outside them.
    const Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_array()) {
        content.damaged = true;
        return content;
    }
    // Reading stops at the first unreadable element but keeps the ones before it. For example,
    // [good, bad, good] gives one profile and damaged set.
    for (const Json& element : document) {
        auto profile = hostProfileFromJson(element);
        if (!profile) {
            content.damaged = true;
            break;
        }
        content.profiles.append(std::move(*profile));
    }
    return content;
}

QByteArray serializeHostsFile(const QList<HostProfile>& profiles) {
    Json array = Json::array();
    for (const HostProfile& profile : profiles)
        array.push_back(hostProfileToJson(profile));
    // Indent 2 with ensure_ascii false writes UTF-8 unescaped. The replace handler keeps dump from
    // throwing on invalid UTF-8. An empty list gives "[]".
    const std::string text = array.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return QByteArray::fromStdString(text);
}

} // namespace corvane
