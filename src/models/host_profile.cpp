/*
 * Builds immutable host records: create and copyWith both end in fromStored, the one place that
 * sets the id, the fields and the mosh flag together, and equality compares all three.
 */
#include "models/host_profile.h"

#include "platform/uuid.h"

namespace corvane {

QString authKindName(AuthKind kind) {
    // Any value other than privateKey gives "password".
    return kind == AuthKind::privateKey ? QStringLiteral("privateKey") : QStringLiteral("password");
}

HostProfile HostProfile::create(const HostProfileFields& fields) {
    return fromStored(newUuidV4(), fields, false);
}

HostProfile HostProfile::fromStored(QString id, const HostProfileFields& fields, bool preferMosh) {
    HostProfile profile;
    profile.m_id = std::move(id);
    profile.m_fields = fields;
    profile.m_preferMosh = preferMosh;
    return profile;
}

HostProfile HostProfile::copyWith(const HostProfileFields& fields) const {
    // Non-optional members such as name, port, tags, environment and the flags are replaced
    // outright. Only the five optionals below fall back to the current record, so none of them can
    // be cleared to none through copyWith.
    HostProfileFields merged = fields;
    auto keep = [](std::optional<QString>& given, const std::optional<QString>& current) {
        if (!given)
            given = current;
    };
    keep(merged.privateKeyPath, m_fields.privateKeyPath);
    keep(merged.parentGroup, m_fields.parentGroup);
    keep(merged.startupCommand, m_fields.startupCommand);
    keep(merged.proxyJump, m_fields.proxyJump);
    keep(merged.proxyCommand, m_fields.proxyCommand);
    return fromStored(m_id, merged, false);
}

QString HostProfile::displaySubtitle() const {
    return QStringLiteral("%1@%2:%3").arg(m_fields.username, m_fields.host).arg(m_fields.port);
}

bool HostProfile::operator==(const HostProfile& other) const {
    // Field equality is the defaulted member-wise one, so a change to any single field or to the
    // mosh flag makes two records with the same id unequal.
    return m_id == other.m_id && m_fields == other.m_fields && m_preferMosh == other.m_preferMosh;
}

} // namespace corvane
