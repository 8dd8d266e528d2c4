#include "widgets/keys/keys_page.h"

#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"
#include "widgets/keys/generate_key_dialog.h"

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

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    return b;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    label->setFont(font);
    return label;
}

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
    QPushButton* generate = button(QStringLiteral("Generate key…"), content);
    QPushButton* import = button(QStringLiteral("Import key…"), content);
    header->addWidget(generate);
    header->addWidget(import);
    layout->addLayout(header);
    connect(generate, &QPushButton::clicked, this, &KeysPage::openGenerateDialog);
    connect(import, &QPushButton::clicked, this, &KeysPage::importKey);

    m_status = new QLabel(content);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(QStringLiteral("Status"));
    layout->addWidget(m_status);
    m_keyRows = new QVBoxLayout;
    layout->addLayout(m_keyRows);

    layout->addSpacing(16);
    layout->addWidget(heading(QStringLiteral("Known hosts"), content));
    m_hostRows = new QVBoxLayout;
    layout->addLayout(m_hostRows);
    layout->addStretch(1);

    connect(&m_keys, &KeyStore::changed, this, &KeysPage::refresh);
    refresh();
}

QString KeysPage::status() const {
    return m_status->text();
}

void KeysPage::showStatus(const QString& text) {
    m_status->setText(text);
}

void KeysPage::refresh() {
    clear(m_keyRows);
    const QList<KeyEntry> keys = m_keys.keys();
    if (keys.isEmpty())
        m_keyRows->addWidget(
            new QLabel(QStringLiteral("No keys yet: generate one or import a key file."), this));
    for (const KeyEntry& key : keys)
        m_keyRows->addWidget(keyRow(key));

    m_knownHosts.reload();
    clear(m_hostRows);
    if (m_knownHosts.rows().isEmpty())
        m_hostRows->addWidget(new QLabel(QStringLiteral("No host keys recorded yet."), this));
    for (const KnownHostRow& row : m_knownHosts.rows())
        m_hostRows->addWidget(knownHostRow(row));
}

QWidget* KeysPage::keyRow(const KeyEntry& key) {
    auto* row = new QWidget(this);
    row->setAccessibleName(key.label);
    auto* rowLayout = new QVBoxLayout(row);
    const QString where = key.inUserSshFolder ? QStringLiteral(" · in ~/.ssh") : QString();
    auto* text = new QLabel(
        QStringLiteral("%1%2\n%3 %4 · %5%6")
            .arg(key.label, where, key.keyType)
            .arg(key.bits)
            .arg(key.fingerprint, key.comment.isEmpty() ? QString() : QStringLiteral(" · ") + key.comment),
        row);
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    rowLayout->addWidget(text);
    auto* layout = new QHBoxLayout;
    rowLayout->addLayout(layout);

    QPushButton* copy = button(QStringLiteral("Copy public key"), row);
    connect(copy, &QPushButton::clicked, this, [this, line = key.publicKeyLine] {
        QGuiApplication::clipboard()->setText(line);
        showStatus(QStringLiteral("Public key copied."));
    });
    QPushButton* exportButton = button(QStringLiteral("Export public key…"), row);
    connect(exportButton, &QPushButton::clicked, this, [this, key] { exportPublicKey(key); });
    layout->addWidget(copy);
    layout->addWidget(exportButton);
    if (!key.inUserSshFolder) {
        QPushButton* renameButton = button(QStringLiteral("Rename…"), row);
        QPushButton* remove = button(QStringLiteral("Delete…"), row);
        connect(renameButton, &QPushButton::clicked, this, [this, key] { rename(key); });
        connect(remove, &QPushButton::clicked, this, [this, key] { confirmDelete(key); });
        layout->addWidget(renameButton);
        layout->addWidget(remove);
    }
    layout->addStretch(1);
    return row;
}

QWidget* KeysPage::knownHostRow(const KnownHostRow& entry) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    const QString name = entry.hashed ? QStringLiteral("(hashed name)") : entry.host;
    row->setAccessibleName(name);
    const QString where = entry.inUserFile ? QStringLiteral(" · ~/.ssh/known_hosts, read-only") : QString();
    auto* text = new QLabel(QStringLiteral("%1 port %2%3\n%4 · %5")
                                .arg(name)
                                .arg(entry.port)
                                .arg(where, entry.keyType, entry.fingerprint),
                            row);
    text->setTextFormat(Qt::PlainText); // names come from files others may have written
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    if (!entry.inUserFile) {
        QPushButton* remove = button(QStringLiteral("Remove"), row);
        connect(remove, &QPushButton::clicked, this, [this, entry] {
            try {
                m_knownHosts.remove(entry);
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

void KeysPage::openGenerateDialog() {
    auto* dialog = new GenerateKeyDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        showStatus(QStringLiteral("Generating %1 key…").arg(keyAlgorithmLabel(dialog->algorithm())));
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
    m_dialogs.openFile(this, QStringLiteral("Import key"))
        .then(this, [page](const std::optional<QString>& path) {
            if (page && path)
                page->importWithPassphrase(*path, false);
        });
}

void KeysPage::importWithPassphrase(const QString& path, bool retry) {
    QPointer<KeysPage> page(this);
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
    if (!retry && !KeyStore::fileNeedsPassphrase(path)) {
        run(std::nullopt);
        return;
    }
    auto* ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowTitle(QStringLiteral("Key passphrase"));
    ask->setLabelText(
        retry && KeyStore::fileNeedsPassphrase(path)
            ? QStringLiteral("Wrong passphrase. Passphrase of %1:").arg(QDir::toNativeSeparators(path))
            : QStringLiteral("Passphrase of %1:").arg(QDir::toNativeSeparators(path)));
    ask->setTextEchoMode(QLineEdit::Password);
    connect(ask, &QInputDialog::textValueSelected, this, [run](const QString& text) { run(text); });
    ask->open();
}

void KeysPage::exportPublicKey(const KeyEntry& key) {
    QPointer<KeysPage> page(this);
    m_dialogs
        .saveFile(this, QStringLiteral("Export public key"), QStringLiteral("%1.pub").arg(key.label),
                  QDir::homePath())
        .then(this, [page, id = key.id](const std::optional<QString>& path) {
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
        if (!label.trimmed().isEmpty())
            m_keys.rename(id, label.trimmed()).onFailed(this, [this](const std::exception& error) {
                showStatus(errorText(error));
            });
    });
    ask->open();
}

void KeysPage::confirmDelete(const KeyEntry& key) {
    QStringList users;
    for (const HostProfile& host : m_hosts.hosts()) {
        if (QDir::cleanPath(host.privateKeyPath().value_or(QString())) == QDir::cleanPath(key.privateKeyPath))
            users << host.name();
    }
    QString text = QStringLiteral("Delete the key “%1”? This cannot be undone.").arg(key.label);
    if (!users.isEmpty())
        text +=
            QStringLiteral("\n\nSaved hosts that log in with it:\n• ") + users.join(QStringLiteral("\n• "));
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete key"), text,
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setAccessibleName(QStringLiteral("Delete"));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole)
        ->setAccessibleName(QStringLiteral("Cancel"));
    connect(remove, &QPushButton::clicked, this, [this, id = key.id, label = key.label] {
        m_keys.remove(id)
            .then(this, [this, label] { showStatus(QStringLiteral("Deleted %1.").arg(label)); })
            .onFailed(this, [this](const std::exception& error) { showStatus(errorText(error)); });
    });
    box->open();
}

} // namespace corvane
