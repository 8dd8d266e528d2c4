#pragma once
// Texts that change while they are shown (a page's status line, a rule's state): their
// accessible name is what is shown, so that a screen reader reads the text and not a fixed
// word like "Status", and each change is announced.
#include <QString>

#include <functional>

class QLabel;

namespace corvane {

// Makes `label` a plain-text live text: its accessible name follows its text and
// `description` ("Status") says what the text is.
void makeLiveText(QLabel* label, const QString& description);

// Shows `text` and announces the change to assistive tools (nothing when unchanged).
void setLiveText(QLabel* label, const QString& text);

// Tells assistive tools that `label`'s name changed although the label is new: a row
// rebuilt with another text in place of the old one.
void announceLiveText(QLabel* label);

// Also called with every announcement (with the label and its new text); the platform's
// bridge hears them only while one runs, which it never does without a desktop. Empty:
// none. Returns the one it replaces.
using LiveTextObserver = std::function<void(QLabel*, const QString&)>;
LiveTextObserver observeLiveText(LiveTextObserver observer);

} // namespace corvane
