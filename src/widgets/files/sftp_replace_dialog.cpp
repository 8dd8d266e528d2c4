#include "widgets/files/sftp_replace_dialog.h"

#include "files/sftp_transfer_state.h"
#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// A centred dialog that stays open when the dimmed area around it is clicked.
class QuestionDialogLayer : public CenteredDialogLayer {
public:
    using CenteredDialogLayer::CenteredDialogLayer;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// One button of a question: its label, whether it is the filled one, the result it gives.
struct Choice {
    QString label;
    bool filled;
    int result;
};

// Opens the question with its buttons in the order given (the first has the keyboard focus)
// and gives the result of the one pressed, ModalLayer::kDismissed when it closed otherwise.
QFuture<int> askChoice(QWidget* over, const QString& title, const QString& text,
                       const QList<Choice>& choices) {
    auto* body = new QWidget();
    body->setAccessibleName(title);
    body->setMinimumWidth(420);
    body->setMaximumWidth(choices.size() > 2 ? 720 : 520); // room for every button's whole label
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    // Plain text throughout: the file name comes from the disk or the server.
    auto* heading = new QLabel(title, body);
    heading->setTextFormat(Qt::PlainText);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(heading);
    auto* message = new QLabel(text, body);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::text).name()));
    layout->addWidget(message);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    QList<QPushButton*> pushButtons;
    for (const Choice& choice : choices) {
        auto* button = new QPushButton(choice.label, body);
        button->setAccessibleName(choice.label);
        button->setProperty("variant", choice.filled ? "filled" : "text");
        buttons->addWidget(button);
        pushButtons.append(button);
    }
    layout->addLayout(buttons);

    auto* layer = new QuestionDialogLayer(over, body);
    layer->setAccessibleName(title);
    for (qsizetype i = 0; i < choices.size(); ++i)
        QObject::connect(pushButtons[i], &QPushButton::clicked, layer,
                         [layer, result = choices[i].result] { layer->finish(result); });
    // The layer answers kDismissed however else it closes, also when destroyed with its
    // window.
    QFuture<int> answer = layer->open();
    if (!layer->isFinished() && !pushButtons.isEmpty())
        pushButtons.front()->setFocus(Qt::PopupFocusReason); // the keyboard starts on the harmless choice
    return answer;
}

QFuture<bool> ask(QWidget* over, const QString& title, const QString& text, const QString& yesLabel) {
    // The continuation runs where the answer is reported and needs no context.
    return askChoice(over, title, text,
                     {{QStringLiteral("Cancel"), false, ModalLayer::kDismissed},
                      {yesLabel, true, ModalLayer::kAccepted}})
        .then([](int result) { return result == ModalLayer::kAccepted; });
}

} // namespace

QFuture<bool> confirmReplaceRemote(QWidget* over, const QString& name) {
    return ask(over, QString::fromLatin1(kReplaceDialogTitle), sftpReplaceRemoteText(name),
               QStringLiteral("Replace"));
}

QFuture<bool> confirmReplaceLocal(QWidget* over, const QString& name) {
    return ask(over, QString::fromLatin1(kReplaceDialogTitle), sftpReplaceLocalText(name),
               QStringLiteral("Replace"));
}

QFuture<SftpConflictAnswer> askTransferConflict(QWidget* over, const QString& target, bool onServer) {
    // Results past the layer's own two.
    constexpr int kOffset = 100;
    const auto code = [](SftpConflictAnswer answer) { return kOffset + int(answer); };
    const qsizetype slash = std::max(target.lastIndexOf(u'/'), target.lastIndexOf(u'\\'));
    const QString name = target.mid(slash + 1);
    const QString text = (onServer ? sftpReplaceRemoteText(name) : sftpReplaceLocalText(name)) +
                         QStringLiteral("\n\n") + target;
    return askChoice(over, QString::fromLatin1(kReplaceDialogTitle), text,
                     {{QStringLiteral("Cancel"), false, code(SftpConflictAnswer::cancel)},
                      {QStringLiteral("Skip all"), false, code(SftpConflictAnswer::skipAll)},
                      {QStringLiteral("Replace all"), false, code(SftpConflictAnswer::replaceAll)},
                      {QStringLiteral("Skip"), false, code(SftpConflictAnswer::skip)},
                      {QStringLiteral("Replace"), true, code(SftpConflictAnswer::replace)}})
        .then([](int result) {
            return result >= kOffset ? SftpConflictAnswer(result - kOffset) : SftpConflictAnswer::cancel;
        });
}

QFuture<SftpResumeAnswer> askResumeTransfer(QWidget* over, const QString& question) {
    constexpr int kOffset = 100;
    const auto code = [](SftpResumeAnswer answer) { return kOffset + int(answer); };
    return askChoice(over, QString::fromLatin1(kResumeDialogTitle), question,
                     {{QStringLiteral("Cancel"), false, code(SftpResumeAnswer::cancel)},
                      {QStringLiteral("Start over"), false, code(SftpResumeAnswer::startOver)},
                      {QStringLiteral("Resume"), true, code(SftpResumeAnswer::resume)}})
        .then([](int result) {
            return result >= kOffset ? SftpResumeAnswer(result - kOffset) : SftpResumeAnswer::cancel;
        });
}

QFuture<bool> confirmWatchHomeFolder(QWidget* over, const QString& question) {
    return ask(over, QString::fromLatin1(kWatchHomeDialogTitle), question, QStringLiteral("Watch"));
}

} // namespace corvane
