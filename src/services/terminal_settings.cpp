/*
 * Holds the terminal palette, preset id, scroll-back and font size, and mirrors them to a
 * Preferences object it owns. load() reads every value and prefers stored custom colours over the
 * stored preset. Each setter updates the fields, writes its keys, then emits changed(). Every
 * result is an already finished future: a plain ready one, or one carrying a StorageError from
 * failed() when a write returns false.
 */
#include "services/terminal_settings.h"

#include "platform/preferences.h"
#include "services/storage_error.h"
#include "terminal/terminal_screen.h"

#include <QFutureInterface>

#include <algorithm>
#include <exception>

namespace corvane {

// Compile-time checks that these limits equal the terminal screen's own, so clamping here yields
// values the screen accepts.
static_assert(TerminalSettings::kDefaultScrollbackLines == terminal::TerminalScreen::kDefaultScrollbackLines);
static_assert(TerminalSettings::kMaxScrollbackLines == terminal::TerminalScreen::kMaxScrollbackLines);

namespace {

// Falls back to the catalog's first preset if the white-on-black id is not found; front() needs a
// non-empty catalog.
const TerminalThemePreset& defaultPreset() {
    if (const auto* preset = presetById(kWhiteOnBlackPresetId))
        return *preset;
    return terminalThemePresets().front();
}

QFuture<void> finished() {
    return QtFuture::makeReadyFuture();
}

// Builds a finished future that holds a StorageError, so callers handle a failed write as they
// handle any failed future.
QFuture<void> failed(const QString& message) {
    QFutureInterface<void> promise;
    promise.reportStarted();
    promise.reportException(StorageError(message));
    promise.reportFinished();
    return promise.future();
}

QString writeFailure(const QString& key) {
    return QStringLiteral("Could not store the preference \"%1\"").arg(key);
}

// A stored whole number, clamped to [low, high]; `fallback` when nothing readable is stored.
int readNumber(const Preferences& preferences, const QString& key, int fallback, int low, int high) {
    const std::optional<QVariant> stored = preferences.read(key);
    if (!stored)
        return fallback;
    bool ok = false;
    // Parsed as a 64-bit value and then clamped. A trimmed stored value of 70 in the range 6..48
    // gives 48, while text that does not parse gives the fallback.
    const qlonglong value = stored->toString().trimmed().toLongLong(&ok);
    return ok ? int(std::clamp<qlonglong>(value, low, high)) : fallback;
}

} // namespace

TerminalSettings::TerminalSettings(QObject* parent)
    : QObject(parent), m_preferences(std::make_unique<Preferences>()), m_colors(defaultPreset().colors),
      m_presetId(defaultPreset().id) {}

TerminalSettings::~TerminalSettings() = default;

QFuture<void> TerminalSettings::load() {
    m_scrollbackLines =
        readNumber(*m_preferences, kScrollbackLinesKey, kDefaultScrollbackLines, 0, kMaxScrollbackLines);
    m_fontSize = readNumber(*m_preferences, kFontSizeKey, kDefaultFontSize, kMinFontSize, kMaxFontSize);
    const std::optional<QString> storedId = m_preferences->readString(kPresetIdKey);
    const std::optional<QString> storedJson = m_preferences->readString(kCustomColorsKey);

    // An empty stored JSON string counts as no custom palette.
    if (storedJson && !storedJson->isEmpty()) {
        if (auto custom = decodeCustomColorsJson(storedJson->toStdString())) {
            m_colors = *custom;
            // A custom palette keeps the stored preset id when one exists, so presetId() may name
            // a preset while custom colours are in use.
            m_presetId = storedId ? *storedId : kCustomPresetId;
            m_usesCustomColors = true;
            emit changed();
            return finished();
        }
        // Unreadable: left in the store as it is; the preset path below applies.
    }

    // An unknown or missing stored id gives the default preset rather than a failure.
    const TerminalThemePreset* preset = storedId ? presetById(*storedId) : nullptr;
    if (!preset)
        preset = &defaultPreset();
    m_colors = preset->colors;
    m_presetId = preset->id;
    m_usesCustomColors = false;
    emit changed();
    return finished();
}

QFuture<void> TerminalSettings::applyPreset(const QString& id) {
    const TerminalThemePreset* preset = presetById(id);
    if (!preset)
        return finished();

    m_colors = preset->colors;
    m_presetId = preset->id;
    m_usesCustomColors = false;

    // The custom palette is removed before the id is written, so a failed id write leaves no
    // stored custom colours behind.
    if (!m_preferences->remove(kCustomColorsKey))
        return failed(writeFailure(kCustomColorsKey));
    if (!m_preferences->writeString(kPresetIdKey, preset->id))
        return failed(writeFailure(kPresetIdKey));
    emit changed();
    return finished();
}

QFuture<void> TerminalSettings::applyCustomTheme(const TerminalColors& colors) {
    m_colors = colors;
    m_presetId = kCustomPresetId;
    m_usesCustomColors = true;

    // The id is written before the colours; if the colour write fails, the stored id already says
    // custom.
    if (!m_preferences->writeString(kPresetIdKey, kCustomPresetId))
        return failed(writeFailure(kPresetIdKey));
    if (!m_preferences->writeString(kCustomColorsKey, QString::fromStdString(encodeCustomColorsJson(colors))))
        return failed(writeFailure(kCustomColorsKey));
    emit changed();
    return finished();
}

QFuture<void> TerminalSettings::setScrollbackLines(int lines) {
    lines = std::clamp(lines, 0, kMaxScrollbackLines);
    // Compared after clamping. Asking for 200000 when 100000 is already set changes, writes and
    // emits nothing.
    if (lines == m_scrollbackLines)
        return finished();
    m_scrollbackLines = lines;
    if (!m_preferences->writeString(kScrollbackLinesKey, QString::number(lines)))
        return failed(writeFailure(kScrollbackLinesKey));
    emit changed();
    return finished();
}

QFuture<void> TerminalSettings::setFontSize(int pixels) {
    pixels = std::clamp(pixels, kMinFontSize, kMaxFontSize);
    // Compared after clamping, so asking for 60 when 48 is set does nothing.
    if (pixels == m_fontSize)
        return finished();
    m_fontSize = pixels;
    if (!m_preferences->writeString(kFontSizeKey, QString::number(pixels)))
        return failed(writeFailure(kFontSizeKey));
    emit changed();
    return finished();
}

QFuture<void> TerminalSettings::updateSingleColor(const QString& slotKey, Argb argb) {
    ThemeColorMap map = encodeTheme(m_colors);
    map[slotKey.toStdString()] = static_cast<std::int64_t>(argb);
    // The map still holds every slot, so decoding cannot fail.
    const std::optional<TerminalColors> updated = decodeThemeFromMap(map);
    // If decoding yields nothing, value_or keeps the current colours. Either way the result is
    // stored as a custom palette.
    return applyCustomTheme(updated.value_or(m_colors));
}

} // namespace corvane
