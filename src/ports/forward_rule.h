#pragma once
// A port forwarding rule as the user keeps it, and the forwards file's text: one JSON array of
// rule objects.
#include "ssh/port_forwarder.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace corvane {

struct ForwardRule {
    QString id; // a UUID
    QString label;
    QString hostId; // the saved host the rule runs on
    ForwardKind kind = ForwardKind::local;
    // On this machine (local, dynamic) or on the server (remote).
    QString bindAddress = QStringLiteral("127.0.0.1");
    int bindPort = 0;
    // Not used by dynamic rules.
    QString destinationHost;
    int destinationPort = 0;
    bool startWithHost = false; // with the host's first session

    friend bool operator==(const ForwardRule&, const ForwardRule&) = default;

    // A new rule with a fresh id.
    static ForwardRule create();
    // What the engine is given.
    ForwardSetup setup() const;
    // True when the bind address listens on every interface (0.0.0.0, ::).
    bool bindsAllInterfaces() const;
    // Why the rule cannot be saved as it is (the first problem, as the user reads it);
    // nullopt when it can.
    std::optional<QString> problem() const;
    // "8080 → db.internal:5432", "SOCKS on 1080", "server 9000 → localhost:3000".
    QString summary() const;
};

QString forwardKindName(ForwardKind kind); // "local", "remote", "dynamic"
std::optional<ForwardKind> forwardKindFromName(const QString& name);

struct ForwardsFileContent {
    QList<ForwardRule> rules;
    // True when something could not be read: invalid JSON, a top level that is not an array,
    // or an element that is not a readable rule (the readable ones are kept).
    bool damaged = false;
};

// Reads the file's bytes tolerantly; never fails.
ForwardsFileContent parseForwardsFile(const QByteArray& bytes);
QByteArray serializeForwardsFile(const QList<ForwardRule>& rules);

} // namespace corvane
