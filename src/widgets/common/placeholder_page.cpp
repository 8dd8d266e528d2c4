/*
 * Builds a page for rail sections that have no content yet: an icon, a title and a fixed note,
 * centred vertically. It also provides makeLine, a 1 px separator whose object name depends on its
 * orientation.
 */
#include "widgets/common/placeholder_page.h"

#include "theme/colors.h"
#include "theme/icons.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

QWidget* buildPlaceholderRailPage(const QString& title, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("PlaceholderPage"));
    // Without this attribute a plain QWidget does not paint the style sheet's background.
    page->setAttribute(Qt::WA_StyledBackground, true);
    // The selector is limited to the page's own object name, so the background does not cascade
    // into its child labels.
    page->setStyleSheet(QStringLiteral("QWidget#PlaceholderPage { background: %1; }")
                            .arg(QColor::fromRgba(colors::windowBackground).name()));
    auto* layout = new QVBoxLayout(page);
    // Together with the stretch at the end, this keeps the icon, title and note grouped in the
    // middle of the page's height.
    layout->addStretch(1);

    auto* iconLabel = new QLabel(page);
    iconLabel->setPixmap(iconPixmap(QStringLiteral("construction_rounded"),
                                    QColor::fromRgba(colors::placeholderIcon), 48,
                                    page->devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(iconLabel);
    layout->addSpacing(12);

    auto* titleLabel = new QLabel(title, page);
    titleLabel->setObjectName(QStringLiteral("PlaceholderTitle"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    titleLabel->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 500;"));
    layout->addWidget(titleLabel);
    layout->addSpacing(8);

    auto* note = new QLabel(QStringLiteral("This section is not available yet."), page);
    note->setAlignment(Qt::AlignHCenter);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

QWidget* makeLine(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    // The object name gives a separate name for each orientation ("VerticalLine" or
    // "HorizontalLine").
    line->setObjectName(orientation == Qt::Vertical ? QStringLiteral("VerticalLine")
                                                    : QStringLiteral("HorizontalLine"));
    // Only the thickness is fixed at 1 px; the length follows the layout.
    if (orientation == Qt::Vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    // With this attribute set, a style sheet background on the frame is painted as the line's
    // colour.
    line->setAttribute(Qt::WA_StyledBackground, true);
    return line;
}

} // namespace corvane
