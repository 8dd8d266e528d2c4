/*
 * Models one forwarding rule and converts rules to and from the JSON text of the forwards file.
 * readRule() and readPort() read one array element leniently and reject the element on any missing
 * or out-of-range required field. parseForwardsFile() keeps every readable rule and sets `damaged`
 * for the rest. serializeForwardsFile() writes the same field names, so its output reads back
 * through readRule(). problem() holds the save-time checks, which are stricter than what reading
 * accepts.
 */
#include "ports/forward_rule.h"

#include "platform/uuid.h"
#include "ssh/ssh_tunnel.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

namespace {

bool validPort(int port) {
    return port >= 1 && port <= 65535;
}

// A port field: a JSON integer in range.
std::optional<int> readPort(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    const int port = int(number);
    if (double(port) != number || !validPort(port))
        return std::nullopt;
    return port;
}

std::optional<ForwardRule> readRule(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    ForwardRule rule;
    rule.id = object.value(QLatin1String("id")).toString();
    rule.hostId = object.value(QLatin1String("hostId")).toString();
    const auto kind = forwardKindFromName(object.value(QLatin1String("kind")).toString());
    const auto bindPort = readPort(object.value(QLatin1String("bindPort")));
    // id, hostId, kind and bindPort are required; a missing or wrong-typed one drops the whole
    // element.
    if (rule.id.isEmpty() || rule.hostId.isEmpty() || !kind || !bindPort)
        return std::nullopt;
    rule.kind = *kind;
    rule.bindPort = *bindPort;
    rule.label = object.value(QLatin1String("label")).toString();
    const QString bind = object.value(QLatin1String("bindAddress")).toString();
    // A missing or empty bindAddress reads as the loopback default, so bare rules still load.
    rule.bindAddress = bind.isEmpty() ? QStringLiteral("127.0.0.1") : bind;
    rule.startWithHost = object.value(QLatin1String("startWithHost")).toBool(false);
    // Destination fields are only read, and only required, for local and remote rules.
    if (rule.kind != ForwardKind::dynamic) {
        const auto destinationPort = readPort(object.value(QLatin1String("destinationPort")));
        rule.destinationHost = object.value(QLatin1String("destinationHost")).toString();
        if (!destinationPort || rule.destinationHost.isEmpty())
            return std::nullopt;
        rule.destinationPort = *destinationPort;
    }
    return rule;
}

} // namespace

// Only the id is set; bindPort stays 0, so problem() reports the port until the user sets one.
ForwardRule ForwardRule::create() {
    ForwardRule rule;
    rule.id = newUuidV4();
    return rule;
}

ForwardSetup ForwardRule::setup() const {
    ForwardSetup setup;
    setup.id = id;
    setup.kind = kind;
    setup.bindAddress = bindAddress;
    setup.bindPort = bindPort;
    setup.destinationHost = destinationHost;
    setup.destinationPort = destinationPort;
    return setup;
}

bool ForwardRule::bindsAllInterfaces() const {
    const QString address = bindAddress.trimmed();
    return address == QLatin1String("0.0.0.0") || address == QLatin1String("::") ||
           address == QLatin1String("*");
}

// The checks run in this order and the first failure is returned. For example, an empty hostId is
// reported even when the port is also 0.
std::optional<QString> ForwardRule::problem() const {
    if (hostId.isEmpty())
        return QStringLiteral("Choose the host the rule runs on.");
    if (!validPort(bindPort))
        return QStringLiteral("The port must be between 1 and 65535.");
    const QString address = bindAddress.trimmed();
    // For local and dynamic rules the address must parse as an IP address or be exactly
    // "localhost". An empty string parses to a null address, so it fails here.
    if (kind != ForwardKind::remote && address != QLatin1String("localhost") &&
        QHostAddress(address).isNull())
        return QStringLiteral("The bind address must be an IP address of this machine, such as 127.0.0.1.");
    // A remote rule's address is not parsed here, only required to be non-empty.
    if (kind == ForwardKind::remote && address.isEmpty())
        return QStringLiteral("Enter the address the server listens on, such as 127.0.0.1.");
    if (kind != ForwardKind::dynamic) {
        if (destinationHost.trimmed().isEmpty())
            return QStringLiteral("Enter the destination host.");
        if (destinationHost.trimmed().contains(QLatin1Char(' ')))
            return QStringLiteral("The destination host cannot contain spaces.");
        if (!validPort(destinationPort))
            return QStringLiteral("The destination port must be between 1 and 65535.");
    }
    return std::nullopt;
}

QString ForwardRule::summary() const {
    const QString arrow = QStringLiteral(" \u2192 ");
    switch (kind) {
    case ForwardKind::local:
        return hostPortText(bindAddress, bindPort) + arrow + hostPortText(destinationHost, destinationPort);
    case ForwardKind::remote:
        return QStringLiteral("server ") + hostPortText(bindAddress, bindPort) + arrow +
               hostPortText(destinationHost, destinationPort);
    case ForwardKind::dynamic:
        return QStringLiteral("SOCKS on ") + hostPortText(bindAddress, bindPort);
    }
    // Reached only for a ForwardKind value outside the three listed.
    return {};
}

QString forwardKindName(ForwardKind kind) {
    switch (kind) {
    case ForwardKind::local:
        return QStringLiteral("local");
    case ForwardKind::remote:
        return QStringLiteral("remote");
    case ForwardKind::dynamic:
        return QStringLiteral("dynamic");
    }
    return {};
}

// Matching is exact and case-sensitive: "Local" gives nullopt.
std::optional<ForwardKind> forwardKindFromName(const QString& name) {
    for (ForwardKind kind : {ForwardKind::local, ForwardKind::remote, ForwardKind::dynamic}) {
        if (forwardKindName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

ForwardsFileContent parseForwardsFile(const QByteArray& bytes) {
    ForwardsFileContent content;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An empty or whitespace-only file is a plain empty list, while text that is not a JSON array
    // is damaged. For example, "  \n" gives damaged=false and "{}" gives damaged=true.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        content.damaged = !bytes.trimmed().isEmpty();
        return content;
    }
    for (const QJsonValue& value : document.array()) {
        const auto rule = readRule(value);
        // When ids repeat, the first rule with that id is kept and each later one marks the file
        // damaged.
        const bool duplicate =
            rule && std::any_of(content.rules.cbegin(), content.rules.cend(),
                                [&](const ForwardRule& other) { return other.id == rule->id; });
        if (rule && !duplicate)
            content.rules.append(*rule);
        else
            content.damaged = true;
    }
    return content;
}

QByteArray serializeForwardsFile(const QList<ForwardRule>& rules) {
    QJsonArray array;
    for (const ForwardRule& rule : rules) {
        QJsonObject object{
            {QStringLiteral("id"), rule.id},
            {QStringLiteral("label"), rule.label},
            {QStringLiteral("hostId"), rule.hostId},
            {QStringLiteral("kind"), forwardKindName(rule.kind)},
            {QStringLiteral("bindAddress"), rule.bindAddress},
            {QStringLiteral("bindPort"), rule.bindPort},
            {QStringLiteral("startWithHost"), rule.startWithHost},
        };
        // Dynamic rules leave out the destination fields, which readRule() does not ask for.
        if (rule.kind != ForwardKind::dynamic) {
            object.insert(QStringLiteral("destinationHost"), rule.destinationHost);
            object.insert(QStringLiteral("destinationPort"), rule.destinationPort);
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

} // namespace corvane
