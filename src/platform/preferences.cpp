/*
 * Keeps the user's preferences in one QSettings of the native format under the Corvane
 * organization and application, syncing before each read and after each write. Reads tell an
 * absent key (nullopt) apart from a stored value, and the typed reads also give nullopt when the
 * stored value has a form they do not accept.
 */
#include "platform/preferences.h"

#include <QSettings>

namespace corvane {

Preferences::Preferences()
    : m_settings(
          std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane")) {}

Preferences::~Preferences() = default;

std::optional<QVariant> Preferences::read(const QString& key) const {
    m_settings->sync(); // pick up writes made through other instances
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

std::optional<bool> Preferences::readBool(const QString& key) const {
    const auto value = read(key);
    if (!value)
        return std::nullopt;
    if (value->typeId() == QMetaType::Bool)
        return value->toBool();
    // The INI store keeps booleans as text, so " True " or "false" are accepted after trimming and
    // lowercasing; other text, such as "1", gives nullopt.
    const QString text = value->toString().trimmed().toLower();
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

std::optional<QString> Preferences::readString(const QString& key) const {
    const auto value = read(key);
    if (!value || !value->canConvert<QString>())
        return std::nullopt;
    return value->toString();
}

// sync() writes pending changes and rereads the store; its status tells whether that failed, which
// the write methods return.
static bool flush(QSettings& settings) {
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool Preferences::writeBool(const QString& key, bool value) {
    m_settings->setValue(key, value);
    return flush(*m_settings);
}

bool Preferences::writeString(const QString& key, const QString& value) {
    m_settings->setValue(key, value);
    return flush(*m_settings);
}

bool Preferences::remove(const QString& key) {
    m_settings->remove(key);
    return flush(*m_settings);
}

} // namespace corvane
