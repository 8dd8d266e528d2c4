/*
 * Builds the Keys page: a header with generate and import actions, a status line, a list of keys
 * and a list of known hosts. refresh() reloads the known-hosts files, takes a KeysPageState
 * snapshot of keys, known-host rows and saved hosts, and rebuilds both lists from scratch; it runs
 * on every KeyStore change, after a known-host removal and after an install finishes. Row buttons
 * capture copies of their entry, and asynchronous store calls report through showStatus, guarded
 * by QPointer or a context object so nothing runs once the page is gone.
 */
#include "widgets/keys/keys_page.h"

#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"
#include "widgets/common/live_text.h"
#include "widgets/common/page_button.h"
#include "widgets/keys/generate_key_dialog.h"
#include "widgets/keys/key_install_run.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    // Scales the font's current size rather than setting a fixed one, so 10 points become 13.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

// Deletes each row widget along with its layout item; for an item that holds no widget the delete
// is of a null pointer and does nothing.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The text of an error that reached a continuation.
QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

KeysPage::KeysPage(KeyStore& keys, KnownHostsList& knownHosts, HostStore& hosts, FileDialogs& dialogs,
                   QWidget* parent)
    : QWidget(parent), m_keys(keys), m_knownHosts(knownHosts), m_hosts(hosts), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("KeysPage"));
    auto* outer = new QVBoxLayout(this);
    // Long lists scroll vertically; horizontal scrolling is off, and row text wraps instead.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(content);

    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("Keys"), content));
    header->addStretch(1);
    QPushButton* generate = pageButton(QStringLiteral("Generate key…"), PageButtonKind::main, content);
    QPushButton* import = pageButton(QStringLiteral("Import key…"), PageButtonKind::other, content);
    header->addWidget(generate);
    header->addWidget(import);
    layout->addLayout(header);
    connect(generate, &QPushButton::clicked, this, &KeysPage::openGenerateDialog);
    connect(import, &QPushButton::clicked, this, &KeysPage::importKey);

    m_status = new QLabel(content);
    m_status->setWordWrap(true);
    makeLiveText(m_status, QStringLiteral("Status"));
    layout->addWidget(m_status);
    m_keyRows = new QVBoxLayout;
    layout->addLayout(m_keyRows);

    layout->addSpacing(16);
    layout->addWidget(heading(QStringLiteral("Known hosts"), content));
    m_hostRows = new QVBoxLayout;
    layout->addLayout(m_hostRows);
    layout->addStretch(1);

    // Every store change rebuilds both lists, so no row outlives the key it shows.
    connect(&m_keys, &KeyStore::changed, this, &KeysPage::refresh);
    refresh();
}

QString KeysPage::status() const {
    return m_status->text();
}

void KeysPage::showStatus(const QString& text) {
    setLiveText(m_status, text);
}

KeysPageState KeysPage::state() const {
    // Built anew on each call from the three stores, so it reflects what they hold at that moment.
    return KeysPageState(m_keys.keys(), m_knownHosts.rows(), m_hosts.hosts());
}

void KeysPage::refresh() {
    // Reloaded on every rebuild so that changes to the known-hosts files show up.
    m_knownHosts.reload();
    const KeysPageState view = state();
    clear(m_keyRows);
    // A non-empty placeholder is shown above the rows; the state decides when it has text.
    if (!view.keysPlaceholder().isEmpty())
        m_keyRows->addWidget(new QLabel(view.keysPlaceholder(), this));
    for (const KeyRowView& key : view.keyRows())
        m_keyRows->addWidget(keyRow(key));

    clear(m_hostRows);
    if (!view.knownHostsPlaceholder().isEmpty())
        m_hostRows->addWidget(new QLabel(view.knownHostsPlaceholder(), this));
    for (const KnownHostRowView& row : view.knownHostRows())
        m_hostRows->addWidget(knownHostRow(row));
}

QWidget* KeysPage::keyRow(const KeyRowView& view) {
    const KeyEntry& key = view.key;
    auto* row = new QWidget(this);
    row->setAccessibleName(key.label);
    auto* rowLayout = new QVBoxLayout(row);
    auto* text = new QLabel(view.title + QLatin1Char('\n') + view.details, row);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    rowLayout->addWidget(text);
    auto* layout = new QHBoxLayout;
    rowLayout->addLayout(layout);

    QPushButton* copy = pageButton(QStringLiteral("Copy public key"), PageButtonKind::other, row);
    // The public key line is captured by value, so the button copies what this row showed even if
    // the store changes first.
    connect(copy, &QPushButton::clicked, this, [this, line = key.publicKeyLine] {
        QGuiApplication::clipboard()->setText(line);
        showStatus(QStringLiteral("Public key copied."));
    });
    QPushButton* exportButton = pageButton(QStringLiteral("Export public key…"), PageButtonKind::other, row);
    // Each lambda holds its own KeyEntry copy, which stays valid after refresh() deletes and
    // rebuilds the row.
    connect(exportButton, &QPushButton::clicked, this, [this, key] { exportPublicKey(key); });
    QPushButton* install = pageButton(QStringLiteral("Install on host…"), PageButtonKind::other, row);
    install->setEnabled(view.canInstall);
    // A disabled button tells through its tooltip that a saved host is needed first.
    install->setToolTip(view.canInstall
                            ? QStringLiteral("Add the public key to a saved host's authorized keys")
                            : QStringLiteral("Save a host first"));
    connect(install, &QPushButton::clicked, this, [this, key] { chooseInstallHost(key); });
    layout->addWidget(copy);
    layout->addWidget(exportButton);
    layout->addWidget(install);
    // Rename and Delete appear only when the state allows them for this key.
    if (view.canRename) {
        QPushButton* renameButton = pageButton(QStringLiteral("Rename…"), PageButtonKind::other, row);
        connect(renameButton, &QPushButton::clicked, this, [this, key] { rename(key); });
        layout->addWidget(renameButton);
    }
    if (view.canDelete) {
        QPushButton* remove = pageButton(QStringLiteral("Delete…"), PageButtonKind::other, row);
        connect(remove, &QPushButton::clicked, this, [this, key] { confirmDelete(key); });
        layout->addWidget(remove);
    }
    layout->addStretch(1);
    return row;
}

QWidget* KeysPage::knownHostRow(const KnownHostRowView& view) {
    const KnownHostRow& entry = view.row;
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    // A hashed entry gets a fixed accessible name in place of its host.
    row->setAccessibleName(entry.hashed ? QStringLiteral("(hashed name)") : entry.host);
    auto* text = new QLabel(view.title + QLatin1Char('\n') + view.details, row);
    text->setTextFormat(Qt::PlainText); // names come from files others may have written
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    if (view.canRemove) {
        QPushButton* remove = pageButton(QStringLiteral("Remove"), PageButtonKind::other, row);
        connect(remove, &QPushButton::clicked, this, [this, entry] {
            // Whether removal succeeds or throws, the list is rebuilt afterwards, so it matches
            // what the files hold.
            try {
                m_knownHosts.remove(entry);
                // For a hashed entry the raw host field is named in place of the host.
                showStatus(QStringLiteral("Removed the host key of %1.")
                               .arg(entry.hashed ? entry.hostField : entry.host));
            } catch (const std::exception& error) {
                showStatus(errorText(error));
            }
            refresh();
        });
        layout->addWidget(remove);
    }
    return row;
}

void KeysPage::chooseInstallHost(const KeyEntry& key) {
    const QList<HostProfile> hosts = state().installTargets();
    // With no install targets nothing is asked.
    if (hosts.isEmpty())
        return;
    QStringList items;
    for (const HostProfile& host : hosts)
        items << QStringLiteral("%1 (%2)").arg(host.name(), host.displaySubtitle());
    auto* ask = new QInputDialog(this);
    // Deleted when closed, so repeated use leaves no dialogs behind.
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setObjectName(QStringLiteral("InstallOnHost"));
    ask->setWindowTitle(QStringLiteral("Install on host"));
    ask->setAccessibleName(QStringLiteral("Install on host"));
    ask->setLabelText(QStringLiteral("Add “%1” to ~/.ssh/authorized_keys on:").arg(key.label));
    ask->setComboBoxItems(items);
    ask->setComboBoxEditable(false);
    ask->setOkButtonText(QStringLiteral("Install"));
    connect(ask, &QInputDialog::textValueSelected, this, [this, key, hosts, items](const QString& chosen) {
        // The chosen text is mapped back by position; if two hosts read the same, such as "web
        // (a)" twice, indexOf picks the first.
        const qsizetype index = items.indexOf(chosen);
        if (index >= 0)
            installOn(key, hosts[index]);
    });
    ask->open();
}

void KeysPage::installOn(const KeyEntry& key, const HostProfile& host) {
    showStatus(QStringLiteral("Installing %1 on %2…").arg(key.label, host.name()));
    // Parented to the page; the run deletes itself after it reports.
    auto* run = new KeyInstallRun(key, host, m_hosts, this);
    run->setKnownHostsFiles(m_knownHosts.ownPath(), m_knownHosts.userPath());
    // A prompt set on the page replaces the run's default host-key dialog.
    if (m_hostKeyPrompt)
        run->setHostKeyPrompt(m_hostKeyPrompt);
    // Only the message is used; whether the key was installed is not read here.
    connect(run, &KeyInstallRun::finished, this, [this](const QString& message) {
        showStatus(message);
        refresh(); // a first contact recorded the host's key
    });
    run->start();
}

void KeysPage::openGenerateDialog() {
    auto* dialog = new GenerateKeyDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is still alive when accepted fires, since WA_DeleteOnClose deletes it later, so
    // its fields can be read here.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        showStatus(QStringLiteral("Generating %1 key…").arg(keyAlgorithmLabel(dialog->algorithm())));
        // The continuations check this pointer in addition to using the page as their context.
        QPointer<KeysPage> page(this);
        m_keys.generate(dialog->algorithm(), dialog->label(), dialog->comment(), dialog->passphrase())
            .then(this,
                  [page](const KeyEntry& key) {
                      if (page)
                          page->showStatus(
                              QStringLiteral("Generated %1 (%2).").arg(key.label, key.fingerprint));
                  })
            .onFailed(this, [page](const std::exception& error) {
                if (page)
                    page->showStatus(QStringLiteral("Could not generate the key: ") + errorText(error));
            });
    });
    dialog->open();
}

void KeysPage::importKey() {
    QPointer<KeysPage> page(this);
    // A path that is not given means the file dialog was cancelled, and nothing follows.
    m_dialogs.openFile(this, QStringLiteral("Import key"))
        .then(this, [page](const std::optional<QString>& path) {
            if (page && path)
                page->importWithPassphrase(*path, false);
        });
}

void KeysPage::importWithPassphrase(const QString& path, bool retry) {
    QPointer<KeysPage> page(this);
    // Captures the guarded page and the path, so a passphrase failure can start over by calling
    // importWithPassphrase again with retry set.
    auto run = [page, path](const std::optional<QString>& passphrase) {
        if (!page)
            return;
        page->m_keys.importFile(path, {}, passphrase)
            .then(page,
                  [page](const KeyEntry& key) {
                      if (page)
                          page->showStatus(
                              QStringLiteral("Imported %1 (%2).").arg(key.label, key.fingerprint));
                  })
            .onFailed(page,
                      [page, path](const KeyError& error) {
                          if (!page)
                              return;
                          // A passphrase error asks again with the wrong-passphrase wording; any
                          // other KeyError shows its message, and other exceptions fall to the
                          // next handler.
                          if (error.needsPassphrase())
                              page->importWithPassphrase(path, true);
                          else
                              page->showStatus(error.message());
                      })
            .onFailed(page, [page](const std::exception& error) {
                if (page)
                    page->showStatus(errorText(error));
            });
    };
    // The first attempt skips the prompt for a file that needs no passphrase; a retry always asks.
    if (!retry && !KeyStore::fileNeedsPassphrase(path)) {
        run(std::nullopt);
        return;
    }
    auto* ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("Key passphrase"));
    // Says "Wrong passphrase" only on a retry for a file that still needs one.
    ask->setLabelText(
        retry && KeyStore::fileNeedsPassphrase(path)
            ? QStringLiteral("Wrong passphrase. Passphrase of %1:").arg(QDir::toNativeSeparators(path))
            : QStringLiteral("Passphrase of %1:").arg(QDir::toNativeSeparators(path)));
    ask->setTextEchoMode(QLineEdit::Password);
    // Cancelling emits no value, so the import simply stops.
    connect(ask, &QInputDialog::textValueSelected, this, [run](const QString& text) { run(text); });
    ask->open();
}

void KeysPage::exportPublicKey(const KeyEntry& key) {
    QPointer<KeysPage> page(this);
    m_dialogs
        .saveFile(this, QStringLiteral("Export public key"), QStringLiteral("%1.pub").arg(key.label),
                  QDir::homePath())
        .then(this, [page, id = key.id](const std::optional<QString>& path) {
            // Nothing is written when the page is gone or the save dialog was cancelled.
            if (!page || !path)
                return;
            page->m_keys.exportPublicKey(id, *path)
                .then(page,
                      [page, path] {
                          if (page)
                              page->showStatus(QStringLiteral("Public key written to %1.").arg(*path));
                      })
                .onFailed(page, [page](const std::exception& error) {
                    if (page)
                        page->showStatus(errorText(error));
                });
        });
}

void KeysPage::rename(const KeyEntry& key) {
    auto* ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("Rename key"));
    ask->setLabelText(QStringLiteral("Label"));
    ask->setTextValue(key.label);
    connect(ask, &QInputDialog::textValueSelected, this, [this, id = key.id](const QString& label) {
        // A blank or all-space label is ignored; otherwise the trimmed label goes to the store,
        // and only a failure is reported.
        if (!label.trimmed().isEmpty())
            m_keys.rename(id, label.trimmed()).onFailed(this, [this](const std::exception& error) {
                showStatus(errorText(error));
            });
    });
    ask->open();
}

void KeysPage::confirmDelete(const KeyEntry& key) {
    // The warning's wording comes from the current state of keys and hosts.
    const QString text = state().deleteConfirmation(key);
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete key"), text,
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text keeps a label from being read as markup.
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setAccessibleName(QStringLiteral("Delete"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
        ->setAccessibleName(QStringLiteral("Cancel"));
    // Only Delete is connected; Cancel just closes the box. The label is captured so the status
    // can name the key after it is gone.
    connect(remove, &QPushButton::clicked, this, [this, id = key.id, label = key.label] {
        m_keys.remove(id)
            .then(this, [this, label] { showStatus(QStringLiteral("Deleted %1.").arg(label)); })
            .onFailed(this, [this](const std::exception& error) { showStatus(errorText(error)); });
    });
    box->open();
}

} // namespace corvane
