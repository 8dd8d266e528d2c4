#pragma once
// One saved SSH host. Immutable: changes go through copyWith and produce a new record.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class AuthKind { password, privateKey };

// "password" / "privateKey": the JSON form of the value.
QString authKindName(AuthKind kind);

// Environment variables in the order they were entered (and requested at connect time).
using EnvironmentVars = QList<QPair<QString, QString>>;

// Every field of a profile except `id` and `preferMosh`: what create and copyWith take.
struct HostProfileFields {
    QString name;
    QString host;
    int port = 22;
    QString username;
    AuthKind authKind = AuthKind::password;
    std::optional<QString> privateKeyPath;
    std::optional<QString> parentGroup;
    QStringList tags;
    QString backspaceMode = QStringLiteral("default");
    QString vaultLabel = QStringLiteral("personal");
    bool agentForwarding = false;
    std::optional<QString> startupCommand;
    std::optional<QString> proxyJump;
    std::optional<QString> proxyCommand;
    EnvironmentVars environment;
    bool preferUtf8Locale = true;
    // Offer the SSH agent's keys and the default key files (~/.ssh/id_*) at login.
    bool useAgentAndDefaultKeys = true;

    bool operator==(const HostProfileFields&) const = default;
};

class HostProfile {
public:
    // A new profile with a fresh version-4 UUID as id and preferMosh false.
    static HostProfile create(const HostProfileFields& fields);
    // A profile with every field given explicitly, as read from the hosts file.
    static HostProfile fromStored(QString id, const HostProfileFields& fields, bool preferMosh);

    // Same id, the given values, preferMosh false. A none privateKeyPath, parentGroup,
    // startupCommand, proxyJump or proxyCommand keeps the current value.
    HostProfile copyWith(const HostProfileFields& fields) const;

    // username@host:port
    QString displaySubtitle() const;

    const QString& id() const { return m_id; }
    const QString& name() const { return m_fields.name; }
    const QString& host() const { return m_fields.host; }
    int port() const { return m_fields.port; }
    const QString& username() const { return m_fields.username; }
    AuthKind authKind() const { return m_fields.authKind; }
    const std::optional<QString>& privateKeyPath() const { return m_fields.privateKeyPath; }
    const std::optional<QString>& parentGroup() const { return m_fields.parentGroup; }
    const QStringList& tags() const { return m_fields.tags; }
    const QString& backspaceMode() const { return m_fields.backspaceMode; }
    const QString& vaultLabel() const { return m_fields.vaultLabel; }
    bool agentForwarding() const { return m_fields.agentForwarding; }
    const std::optional<QString>& startupCommand() const { return m_fields.startupCommand; }
    const std::optional<QString>& proxyJump() const { return m_fields.proxyJump; }
    const std::optional<QString>& proxyCommand() const { return m_fields.proxyCommand; }
    const EnvironmentVars& environment() const { return m_fields.environment; }
    bool preferUtf8Locale() const { return m_fields.preferUtf8Locale; }
    bool useAgentAndDefaultKeys() const { return m_fields.useAgentAndDefaultKeys; }
    bool preferMosh() const { return m_preferMosh; }

    // Every field but id and preferMosh, e.g. to start an edit.
    const HostProfileFields& fields() const { return m_fields; }

    bool operator==(const HostProfile& other) const;

private:
    HostProfile() = default;

    QString m_id;
    HostProfileFields m_fields;
    bool m_preferMosh = false;
};

} // namespace corvane
