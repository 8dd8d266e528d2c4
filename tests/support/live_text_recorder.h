#pragma once
// Records the live texts (status lines, rule states) announced to assistive tools while it
// lives; without a desktop no bridge runs to hear them.
#include "widgets/common/live_text.h"

#include <QStringList>

namespace corvane::test {

class LiveTextRecorder {
public:
    LiveTextRecorder() {
        m_previous = observeLiveText([this](QLabel*, const QString& text) { m_announced << text; });
    }
    ~LiveTextRecorder() { observeLiveText(m_previous); }
    LiveTextRecorder(const LiveTextRecorder&) = delete;
    LiveTextRecorder& operator=(const LiveTextRecorder&) = delete;

    // The texts announced, in order.
    const QStringList& announced() const { return m_announced; }

private:
    QStringList m_announced;
    LiveTextObserver m_previous;
};

} // namespace corvane::test
