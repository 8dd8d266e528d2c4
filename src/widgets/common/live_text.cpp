#include "widgets/common/live_text.h"

#include <QAccessible>
#include <QLabel>

#include <utility>

namespace corvane {

namespace {

LiveTextObserver& liveTextObserver() {
    static LiveTextObserver observer;
    return observer;
}

} // namespace

LiveTextObserver observeLiveText(LiveTextObserver observer) {
    return std::exchange(liveTextObserver(), std::move(observer));
}

void makeLiveText(QLabel* label, const QString& description) {
    // Shown as typed: a path or a server's message never turns into markup.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(description);
    label->setAccessibleName(label->text());
}

void setLiveText(QLabel* label, const QString& text) {
    if (label->text() == text && label->accessibleName() == text)
        return;
    // The name first: QLabel announces a new text itself only while it has no name, so the
    // one announcement is the one below.
    label->setAccessibleName(text);
    label->setText(text);
    announceLiveText(label);
}

void announceLiveText(QLabel* label) {
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    if (const LiveTextObserver& observer = liveTextObserver())
        observer(label, label->accessibleName());
}

} // namespace corvane
