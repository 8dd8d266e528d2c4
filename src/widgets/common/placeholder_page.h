#pragma once
#include <QWidget>

namespace corvane {

// The page of a rail destination that has no content yet: an icon, the title, and
// "This section is not available yet." centred on the window background.
QWidget* buildPlaceholderRailPage(const QString& title, QWidget* parent = nullptr);

// A thin line in the theme's line colour.
QWidget* makeLine(Qt::Orientation orientation, QWidget* parent = nullptr);

} // namespace corvane
