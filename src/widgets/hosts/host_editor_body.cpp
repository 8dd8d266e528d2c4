/*
 * Implements the host editor's logic without widgets. It converts the environment and port texts,
 * fills a form from a stored profile, and uses planHostSave to turn a form into either a refusal
 * or a HostSaveRequest. HostEditorBody owns the form, and each of its setters changes one choice
 * and emits changed. save() runs planHostSave, emits its notices, calls HostStore::upsertHost, and
 * reports the outcome through a QPromise once the store's future finishes; m_saving and m_stored
 * make any further press return false. pickKey turns a file dialog's future into the chosen key
 * path in the same way.
 */
#include "widgets/hosts/host_editor_body.h"

#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>

#include <limits>
#include <memory>

namespace corvane {

namespace {

// Calls `onDone(future)` on the UI thread once `future` has finished, unless `owner` has
// been destroyed by then (the watcher goes with it).
template <typename T, typename F> void whenFinished(QObject* owner, const QFuture<T>& future, F onDone) {
    // Parented to owner, so destroying owner deletes the watcher, and the owner-bound connection
    // cannot call back into a dead object.
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, onDone = std::move(onDone)]() mutable {
                         // deleteLater rather than delete, because the watcher is still emitting
                         // finished here; its future is still read on the next line.
                         watcher->deleteLater();
                         onDone(watcher->future());
                     });
    // The future is set only after the connection exists, so a future that has already finished
    // still reaches the callback.
    watcher->setFuture(future);
}

// Trims, and maps blank text to no value: "  " becomes none, " x " becomes "x".
std::optional<QString> noneWhenEmpty(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

EnvironmentVars parseEnvText(const QString& text) {
    EnvironmentVars vars;
    // Splits on '\n' only; the '\r' of Windows line ends is removed by trimmed() below.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 means no '=' and 0 means the line starts with '='; both are dropped. For " FOO = bar
        // ", the trimmed line is "FOO = bar", eq is 4, the key is "FOO" and the value is "bar".
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.isEmpty())
            continue;
        // A linear search keeps each key where it first appeared while replacing its value: "A=1",
        // "B=2", "A=3" give A=3, B=2, in that order.
        const auto existing =
            std::find_if(vars.begin(), vars.end(), [&](const auto& pair) { return pair.first == key; });
        if (existing != vars.end())
            existing->second = value;
        else
            vars.append({key, value});
    }
    return vars;
}

QString envMapToText(const EnvironmentVars& vars) {
    // No variables give the empty text, which is what an empty environment field holds.
    if (vars.isEmpty())
        return QString();
    QString text;
    for (const auto& [key, value] : vars)
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    // Removes trailing whitespace, the last newline included: {A=x, B=y} becomes "A=x\nB=y".
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// Copies each stored field into its text form: optional values become empty text, tags are joined
// with ", " and the port is written in decimal, the shapes planHostSave parses back.
HostEditorForm HostEditorForm::fromProfile(const HostProfile& profile) {
    HostEditorForm form;
    form.name = profile.name();
    form.host = profile.host();
    form.port = QString::number(profile.port());
    form.user = profile.username();
    form.parentGroup = profile.parentGroup().value_or(QString());
    form.tags = profile.tags().join(QStringLiteral(", "));
    form.startupCommand = profile.startupCommand().value_or(QString());
    form.proxyJump = profile.proxyJump().value_or(QString());
    form.proxyCommand = profile.proxyCommand().value_or(QString());
    form.environment = envMapToText(profile.environment());
    form.authKind = profile.authKind();
    form.privateKeyPath = profile.privateKeyPath();
    // The password and passphrase fields stay empty, since a blank secret sent to save means the
    // stored one is kept.
    form.passwordHidden = true;
    form.vaultLabel = profile.vaultLabel();
    form.backspaceMode = profile.backspaceMode();
    form.agentForwarding = profile.agentForwarding();
    form.useAgentAndDefaultKeys = profile.useAgentAndDefaultKeys();
    form.preferUtf8Locale = profile.preferUtf8Locale();
    form.preferMosh = profile.preferMosh();
    return form;
}

qint64 readPortText(const QString& text) {
    // Static, so the pattern is compiled once. Only one optional sign and digits match; "22a", "2
    // 2" and "" all fail and give 22.
    static const QRegularExpression wholeInteger(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!wholeInteger.match(trimmed).hasMatch())
        return 22;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // After the pattern has matched, toLongLong can fail only by overflow.
    if (ok)
        return value;
    // Wholly an integer but too long for 64 bits: far outside any port.
    return trimmed.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                : std::numeric_limits<qint64>::max();
}

// The checks run in a fixed order, and the first to fail returns a plan holding only its refusal;
// notices are gathered only once every check has passed.
HostSavePlan planHostSave(const HostEditorForm& form, const std::optional<HostProfile>& existing) {
    HostSavePlan plan;

    const QString address = form.host.trimmed();
    const QString username = form.user.trimmed();
    // The trimmed values are both checked and stored, so surrounding spaces never reach the
    // profile.
    if (address.isEmpty() || username.isEmpty()) {
        plan.refusal = HostEditorBody::addressAndUserRequiredNotice();
        return plan;
    }

    const qint64 port = readPortText(form.port);
    // "0", "-1" and "70000" are refused; text that did not parse was read as 22 and passes.
    if (port < 1 || port > 65535) {
        plan.refusal = HostEditorBody::invalidPortNotice();
        return plan;
    }

    // An empty label falls back to the address, so a saved host always has a name.
    QString label = form.name.trimmed();
    if (label.isEmpty())
        label = address;

    const bool byKey = form.authKind == AuthKind::privateKey;
    // Only the key kind needs a path; a password host may have none.
    if (byKey && (!form.privateKeyPath || form.privateKeyPath->isEmpty())) {
        plan.refusal = HostEditorBody::chooseKeyNotice();
        return plan;
    }

    QStringList tags;
    // "prod, ,web," gives ["prod", "web"], since empty pieces are dropped.
    for (const QString& piece : form.tags.split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }

    // Mosh only adds a notice, and the save goes on over SSH.
    if (form.preferMosh)
        plan.notices.append(HostEditorBody::moshNotice());

    HostProfileFields fields;
    fields.name = label;
    fields.host = address;
    fields.port = static_cast<int>(port);
    fields.username = username;
    fields.authKind = form.authKind;
    // A password host drops the form's path here; for an existing host the stored path is put back
    // below.
    fields.privateKeyPath = byKey ? form.privateKeyPath : std::nullopt;
    fields.parentGroup = noneWhenEmpty(form.parentGroup);
    fields.tags = tags;
    fields.backspaceMode = form.backspaceMode;
    fields.vaultLabel = form.vaultLabel;
    fields.agentForwarding = form.agentForwarding;
    fields.startupCommand = noneWhenEmpty(form.startupCommand);
    fields.proxyJump = noneWhenEmpty(form.proxyJump);
    fields.proxyCommand = noneWhenEmpty(form.proxyCommand);
    fields.environment = parseEnvText(form.environment);
    fields.preferUtf8Locale = form.preferUtf8Locale;
    fields.useAgentAndDefaultKeys = form.useAgentAndDefaultKeys;

    std::optional<HostProfile> profile;
    if (existing) {
        // Built whole rather than through copyWith, so that a field the user emptied is
        // removed instead of keeping its old value. A password host keeps its key path, as
        // copyWith would, so switching back to the key finds it again. Mosh is always off.
        if (!byKey)
            fields.privateKeyPath = existing->privateKeyPath();
        // The profile is built with the existing id, so it keeps the stored host's identity rather
        // than being a new one.
        profile = HostProfile::fromStored(existing->id(), fields, false);
    } else {
        profile = HostProfile::create(fields);
    }

    // A secret is sent only for the chosen kind and only when typed; an empty field sends none.
    // The flags clear the other kind's secret: a key host gets clearPassword, a password host gets
    // clearKeyPassphrase.
    plan.request = HostSaveRequest{
        *profile,
        !byKey && !form.password.isEmpty() ? std::optional<QString>(form.password) : std::nullopt,
        byKey && !form.keyPassphrase.isEmpty() ? std::optional<QString>(form.keyPassphrase) : std::nullopt,
        form.authKind != AuthKind::password,
        form.authKind != AuthKind::privateKey,
    };
    return plan;
}

// m_existing is declared before m_form, so it is already initialised when the form is built from
// it here.
HostEditorBody::HostEditorBody(HostStore& store, std::optional<HostProfile> existing, QObject* parent)
    : QObject(parent), m_store(store), m_existing(std::move(existing)),
      m_form(m_existing ? HostEditorForm::fromProfile(*m_existing) : HostEditorForm()) {}

// Like every setter below, this writes one field and emits changed without comparing, so setting
// the same value emits again; the sheet's handlers compare before calling.
void HostEditorBody::setAuthKind(AuthKind kind) {
    m_form.authKind = kind;
    emit changed();
}

void HostEditorBody::setPasswordHidden(bool hidden) {
    m_form.passwordHidden = hidden;
    emit changed();
}

void HostEditorBody::setPrivateKeyPath(const QString& path) {
    m_form.privateKeyPath = path;
    emit changed();
}

void HostEditorBody::setVaultLabel(const QString& vault) {
    m_form.vaultLabel = vault;
    emit changed();
}

void HostEditorBody::setBackspaceMode(const QString& mode) {
    m_form.backspaceMode = mode;
    emit changed();
}

void HostEditorBody::setAgentForwarding(bool on) {
    m_form.agentForwarding = on;
    emit changed();
}

void HostEditorBody::setUseAgentAndDefaultKeys(bool on) {
    m_form.useAgentAndDefaultKeys = on;
    emit changed();
}

void HostEditorBody::setPreferUtf8Locale(bool on) {
    m_form.preferUtf8Locale = on;
    emit changed();
}

void HostEditorBody::setPreferMosh(bool on) {
    m_form.preferMosh = on;
    emit changed();
}

QString HostEditorBody::title() const {
    return isNewHost() ? QStringLiteral("New Host") : QStringLiteral("Edit Host");
}

QString HostEditorBody::saveButtonText() const {
    return isNewHost() ? QStringLiteral("Connect") : QStringLiteral("Save");
}

QString HostEditorBody::passwordLabel() const {
    return isNewHost() ? QStringLiteral("Password") : QStringLiteral("Password (leave blank to keep)");
}

QString HostEditorBody::keyPassphraseLabel() const {
    return isNewHost() ? QStringLiteral("Key passphrase (if any)")
                       : QStringLiteral("Key passphrase (leave blank to keep)");
}

// An empty path counts as none, matching planHostSave's refusal of an empty key path.
QString HostEditorBody::keyButtonText() const {
    if (m_form.privateKeyPath && !m_form.privateKeyPath->isEmpty())
        return *m_form.privateKeyPath;
    return chooseKeyText();
}

QFuture<bool> HostEditorBody::save() {
    // One press, one host: presses while a save runs, or after one succeeded (the sheet is
    // sliding out), are ignored.
    if (m_saving || m_stored)
        return QtFuture::makeReadyFuture(false);

    // planHostSave reads the form as it is now and returns the request by value, so edits made
    // while the store works do not change this save.
    const HostSavePlan plan = planHostSave(m_form, m_existing);
    if (plan.refusal) {
        emit notice(*plan.refusal);
        return QtFuture::makeReadyFuture(false);
    }
    for (const QString& text : plan.notices)
        emit notice(text);

    const HostSaveRequest& request = *plan.request;
    // Set before the store is called, so isSaving() is true for every observer of the changed
    // signal below.
    m_saving = true;
    emit changed();

    // Shared, so the callback can finish the promise after save() has returned; start() makes the
    // future report running until finish().
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> result = promise->future();
    promise->start();
    const QFuture<void> upsert = m_store.upsertHost(request.profile, request.password, request.keyPassphrase,
                                                    request.clearPassword, request.clearKeyPassphrase);
    // The profile is captured by value, because `request` points into the local plan, which is
    // gone when the callback runs.
    whenFinished(this, upsert, [this, promise, profile = request.profile](QFuture<void> done) {
        // Cleared first, so a press after a failed save is accepted again.
        m_saving = false;
        std::optional<QString> failure;
        try {
            done.waitForFinished(); // rethrows the store's failure
            if (done.isCanceled())
                failure = QStringLiteral("the save was cancelled");
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        // changed comes before saved, so the sheet redraws the idle state before it starts
        // closing.
        emit changed();
        if (failure) {
            // The sheet stays open with everything typed.
            emit notice(saveFailedPrefix() + *failure);
            promise->addResult(false);
        } else {
            // From here on, every press of save returns false at once, even while the sheet slides
            // out.
            m_stored = true;
            m_storedProfile = profile;
            emit saved();
            promise->addResult(true);
        }
        // Finished after its single result, so callers see exactly one value.
        promise->finish();
    });
    return result;
}

void HostEditorBody::shareHost() {
    emit notice(sharingNotice());
}

// The returned future finishes whether or not a path was picked, once the dialog's future has
// finished.
QFuture<void> HostEditorBody::pickKey(QWidget* dialogParent, FileDialogs& dialogs) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> result = promise->future();
    promise->start();
    whenFinished(this, dialogs.openFile(dialogParent, pickKeyTitle()),
                 [this, promise](QFuture<std::optional<QString>> answer) {
                     // resultCount guards a dialog future that finished without a value; only a
                     // non-empty path replaces the chosen key.
                     if (!answer.isCanceled() && answer.resultCount() > 0) {
                         const std::optional<QString> path = answer.result();
                         if (path && !path->isEmpty())
                             setPrivateKeyPath(*path);
                     }
                     promise->finish();
                 });
    return result;
}

} // namespace corvane
