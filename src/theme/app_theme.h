#pragma once
// The application's themes: a QPalette plus one style sheet. The program always uses the
// dark theme; the light one exists for completeness and is never applied.
#include <QPalette>
#include <QString>

class QApplication;

namespace corvane {

struct AppTheme {
    QPalette palette;
    QString styleSheet;
};

AppTheme corvaneDarkTheme();
AppTheme corvaneLightTheme();

// Applies the dark theme (Fusion style, palette, style sheet, default font) to the app.
void applyDarkTheme(QApplication& app);

} // namespace corvane
