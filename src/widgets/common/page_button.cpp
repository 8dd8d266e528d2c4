/*
 * Creates a QPushButton with a pointing-hand cursor and a "variant" property that marks it as a
 * main or secondary action.
 */
#include "widgets/common/page_button.h"

#include <QPushButton>

namespace corvane {

QPushButton* pageButton(const QString& text, PageButtonKind kind, QWidget* parent,
                        const QString& accessibleName) {
    auto* button = new QPushButton(text, parent);
    // PageButtonKind::main gives "filled"; every other kind gives "outlined".
    button->setProperty("variant", kind == PageButtonKind::main ? "filled" : "outlined");
    button->setCursor(Qt::PointingHandCursor);
    // An empty accessibleName falls back to the visible text.
    button->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    return button;
}

} // namespace corvane
