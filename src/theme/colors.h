#pragma once
// The dark theme's colours (ARGB), named by role.
#include <QColor>
#include <QRgb>

namespace corvane::colors {

inline constexpr QRgb accent = 0xFF3AE27F;
inline constexpr QRgb onAccent = 0xFF052E16;
inline constexpr QRgb surface = 0xFF22252D;
inline constexpr QRgb windowBackground = 0xFF1A1D24;
inline constexpr QRgb card = 0xFF2A2E38;
inline constexpr QRgb line = 0xFF343948;
inline constexpr QRgb muted = 0xFF9CA3AF;
inline constexpr QRgb railUnselected = 0xFF9E9E9E;
inline constexpr QRgb placeholderIcon = 0xFF757575;
inline constexpr QRgb stageBackground = 0xFF0E1015;
inline constexpr QRgb stageIcon = 0xFF616161;
inline constexpr QRgb chipBackground = 0xFF3D4354;
inline constexpr QRgb text = 0xFFE6E8EC;
inline constexpr QRgb error = 0xFFFFB4AB;
// Seed of the light scheme, which is defined but never shown.
inline constexpr QRgb lightSeed = 0xFF2563EB;

// The colour with its alpha replaced by opacity (0..1).
inline QColor withOpacity(QRgb rgb, double opacity) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace corvane::colors
