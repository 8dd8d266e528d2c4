#include "widgets/files/sftp_replace_dialog.h"

#include "files/sftp_transfer_state.h"
#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A centred dialog that stays open when the dimmed area around it is clicked.
class QuestionDialogLayer : public CenteredDialogLayer {
public:
    using CenteredDialogLayer::CenteredDialogLayer;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

QFuture<bool> ask(QWidget* over, const QString& title, const QString& text, const QString& yesLabel) {
    auto* body = new QWidget();
    body->setAccessibleName(title);
    body->setMinimumWidth(420);
    body->setMaximumWidth(520);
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
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), body);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    cancel->setProperty("variant", "text");
    auto* yes = new QPushButton(yesLabel, body);
    yes->setAccessibleName(yesLabel);
    yes->setProperty("variant", "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(yes);
    layout->addLayout(buttons);

    auto* layer = new QuestionDialogLayer(over, body);
    layer->setAccessibleName(title);
    QObject::connect(cancel, &QPushButton::clicked, layer,
                     [layer] { layer->finish(ModalLayer::kDismissed); });
    QObject::connect(yes, &QPushButton::clicked, layer, [layer] { layer->finish(ModalLayer::kAccepted); });
    // The layer answers kDismissed however else it closes, also when destroyed with its
    // window; the continuation runs where the answer is reported and needs no context.
    QFuture<bool> answer = layer->open().then([](int result) { return result == ModalLayer::kAccepted; });
    if (!layer->isFinished())
        cancel->setFocus(Qt::PopupFocusReason); // the keyboard starts on the harmless choice
    return answer;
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

QFuture<bool> confirmWatchHomeFolder(QWidget* over, const QString& question) {
    return ask(over, QString::fromLatin1(kWatchHomeDialogTitle), question, QStringLiteral("Watch"));
}

} // namespace corvane
