/*
 * Renders the SVG icons bundled as Qt resources into single-colour pixmaps and icons. resourcePath
 * turns a name into ":/icons/<name>.svg" and registers the resource on first use. iconPixmap draws
 * the SVG at device resolution, then recolours every painted pixel. icon wraps those pixmaps into
 * a QIcon with a faded disabled state.
 */
#include "theme/icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// This sits outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace corvane {

namespace {

QString resourcePath(const QString& name) {
    // The function-local static makes the resource registration run once, the first time any icon
    // path is built.
    static const bool initialised = [] {
        initIconResources();
        return true;
    }();
    (void)initialised;
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

} // namespace

bool hasIcon(const QString& name) {
    return QFile::exists(resourcePath(name));
}

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    // Size in device pixels: 24 logical pixels at ratio 1.5 gives 36. qMax keeps at least one
    // pixel when size is zero.
    const int device = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, device, device));
        // Keep the glyph's shape, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    // Tagging the ratio makes Qt paint the pixmap back at `size` logical pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QIcon result;
    const QPixmap pixmap = iconPixmap(name, color, size, ratio);
    result.addPixmap(pixmap, QIcon::Normal);
    result.addPixmap(pixmap, QIcon::Active);
    result.addPixmap(pixmap, QIcon::Selected);
    QColor disabled = color;
    // The disabled state draws the same glyph at 38% opacity.
    disabled.setAlphaF(0.38f);
    result.addPixmap(iconPixmap(name, disabled, size, ratio), QIcon::Disabled);
    return result;
}

} // namespace corvane
