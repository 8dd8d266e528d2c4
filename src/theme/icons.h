#pragma once
// Material icons compiled into the program, looked up by the names the screens use
// ("dns_rounded", "vpn_key_outlined", …; see resources/icons.txt), tinted to one colour.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace corvane {

// The icon drawn in `color` at `size` logical pixels (sharp on high-DPI screens).
// An unknown name gives a null pixmap.
QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color, int size = 24);
bool hasIcon(const QString& name);

} // namespace corvane
