#pragma once
// The key-value preferences store: the platform's native settings (registry, plist,
// ~/.config/Corvane/Corvane.conf). Values are read back as stored; callers that must read
// tolerantly inspect the raw QVariant.
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace corvane {

class Preferences {
public:
    Preferences();
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The stored value, or nullopt when the key holds nothing.
    std::optional<QVariant> read(const QString& key) const;
    // A stored boolean; texts "true"/"false" (as the native INI store keeps them) count too.
    std::optional<bool> readBool(const QString& key) const;
    std::optional<QString> readString(const QString& key) const;

    // Writes reach the backing store before these return; failures are reported as false.
    bool writeBool(const QString& key, bool value);
    bool writeString(const QString& key, const QString& value);
    bool remove(const QString& key);

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace corvane
