// The Ports page's screens: empty, with rules in every state, the rule editor and the
// question before listening on every interface.
#include "gallery_fixtures.h"
#include "ports/forward_service.h"
#include "ports/forward_store.h"
#include "services/host_store.h"
#include "widgets/ports/forward_rule_dialog.h"
#include "widgets/ports/ports_page.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>

#include <memory>

namespace corvane::gallery {

namespace {

// Blocks, while still handling events, until the future finishes. The watcher is connected before
// the future is set so its finished signal can't be missed, and a future that has already finished
// skips the loop.
void waitFor(const QFuture<void>& future) {
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

// ForwardRule::create supplies a fresh rule. The destination stays empty with port 0 when not
// given, as the dynamic rule below uses.
ForwardRule sampleRule(const QString& label, const QString& hostId, ForwardKind kind, int bindPort,
                       const QString& destination = {}, int destinationPort = 0) {
    ForwardRule rule = ForwardRule::create();
    rule.label = label;
    rule.hostId = hostId;
    rule.kind = kind;
    rule.bindPort = bindPort;
    rule.destinationHost = destination;
    rule.destinationPort = destinationPort;
    return rule;
}

} // namespace

// Uses the first two saved hosts' ids: with one host both ids are the same, and with none they are
// "none". The empty page is shot before any rule is added; then five rules are saved and each is
// given a status through previewStatus, so no forwarding really starts.
void shootPortsScreens(const Shoot& shoot, HostStore& hosts, const QString& scratchDir) {
    const QList<HostProfile> saved = hosts.hosts();
    const QString first = saved.isEmpty() ? QStringLiteral("none") : saved.at(0).id();
    const QString second = saved.size() > 1 ? saved.at(1).id() : first;
    // The rules file lives in the scratch folder the caller passes, and it is loaded before the
    // service and the page are built on the store.
    ForwardStore rules(scratchDir + QStringLiteral("/forwards.json"));
    waitFor(rules.load());
    ForwardService service(rules, hosts);
    PortsPage page(rules, service, hosts);
    page.resize(1000, 640);
    page.show();
    shoot(&page, QStringLiteral("ports-page-empty"));

    const ForwardRule database = sampleRule(QStringLiteral("Production database"), first, ForwardKind::local,
                                            15432, "db.internal", 5432);
    const ForwardRule browser =
        sampleRule(QStringLiteral("Browse the office network"), second, ForwardKind::dynamic, 1080);
    const ForwardRule webhook = sampleRule(QStringLiteral("Webhook to my laptop"), first, ForwardKind::remote,
                                           9000, "localhost", 3000);
    const ForwardRule metrics =
        sampleRule(QStringLiteral("Metrics"), second, ForwardKind::local, 8080, "grafana.internal", 3000);
    const ForwardRule starting =
        sampleRule(QStringLiteral("Cache"), second, ForwardKind::local, 16379, "redis.internal", 6379);
    // Each upsert is waited for, so all five rules are stored before their statuses are set.
    for (const ForwardRule& rule : {database, browser, webhook, metrics, starting})
        waitFor(rules.upsert(rule));
    ForwardService::RuleStatus listening;
    listening.state = ForwardState::listening;
    // The listening rule's stats carry an error text alongside its counters.
    listening.stats = {3, 1, 48'213, 1'532'118,
                       QStringLiteral("Cannot reach db.internal:5432: connect failed")};
    service.previewStatus(database.id, listening);
    ForwardService::RuleStatus proxy;
    proxy.state = ForwardState::listening;
    proxy.stats = {12, 0, 2'304'551, 88'120'993, {}};
    service.previewStatus(browser.id, proxy);
    ForwardService::RuleStatus refused;
    refused.state = ForwardState::failed;
    refused.error = QStringLiteral("The server refused the forwarding: request denied");
    service.previewStatus(webhook.id, refused);
    ForwardService::RuleStatus busy;
    busy.state = ForwardState::failed;
    busy.error = QStringLiteral("Port 8080 is already in use on this machine.");
    service.previewStatus(metrics.id, busy);
    ForwardService::RuleStatus connecting;
    connecting.state = ForwardState::starting;
    service.previewStatus(starting.id, connecting);
    shoot(&page, QStringLiteral("ports-page-rules"));

    {
        // Scoped so the editor is destroyed before the question box is made.
        ForwardRuleDialog editor(database, saved, &page);
        editor.show();
        shoot(&editor, QStringLiteral("ports-rule-editor"));
    }
    ForwardRule everywhere = browser;
    everywhere.bindAddress = QStringLiteral("0.0.0.0");
    // The unique_ptr deletes the box when the function returns.
    std::unique_ptr<QMessageBox> question(
        ForwardRuleDialog::allInterfacesBox(&page, ForwardRuleDialog::allInterfacesQuestion(everywhere)));
    question->show();
    shoot(question.get(), QStringLiteral("ports-all-interfaces-question"));
}

} // namespace corvane::gallery
