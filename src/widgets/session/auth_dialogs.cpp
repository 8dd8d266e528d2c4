/*
 * Builds the in-window login dialog from an AuthPromptForm and reports what the user chose. Every
 * text becomes a plain-text label, the server's name and instruction go into a muted quotation
 * block, and each form field gets a labelled line edit, masked when the form asks for it.
 * showAuthDialog puts the body in a CenteredDialogLayer and shares three small heap states between
 * its lambdas: the answers copied when accept is pressed, the state of the Save box, and a flag
 * marking the callback as done. The callback runs only from the layer's finished signal, so
 * Cancel, accept and any other close all end up there.
 */
#include "widgets/session/auth_dialogs.h"

#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace corvane {

namespace {

// A label for text that may come from the server: never read as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text makes markup in a server's words, such as a tag, show as its characters instead
    // of being read as formatting.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The server's own words, set apart as a quotation: a muted, italic block behind a bar, its
// instruction scrolling when long, so that it never reads as this program's text.
QWidget* serverQuote(const AuthPromptForm& form, QWidget* parent) {
    auto* quote = new QFrame(parent);
    quote->setObjectName(QStringLiteral("serverQuote"));
    quote->setAccessibleName(QStringLiteral("From the server"));
    quote->setFrameShape(QFrame::NoFrame);
    // The muted theme colour is used both for the left bar and for the labels' text. The
    // object-name selector keeps the bar on this frame alone and off the scroll area, which is
    // also a QFrame.
    quote->setStyleSheet(QStringLiteral("QFrame#serverQuote { border: none; border-left: 3px solid %1; }"
                                        "QFrame#serverQuote QLabel { color: %1; font-style: italic; }")
                             .arg(QColor::fromRgba(colors::muted).name()));
    auto* layout = new QVBoxLayout(quote);
    layout->setContentsMargins(12, 2, 0, 2);
    layout->setSpacing(4);
    if (!form.serverName.isEmpty())
        layout->addWidget(plainLabel(form.serverName, quote));
    if (!form.serverInstruction.isEmpty()) {
        QLabel* instruction = plainLabel(form.serverInstruction, quote);
        auto* scroll = new QScrollArea(quote);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A long instruction scrolls within at most 160 pixels, so it cannot push the fields and
        // buttons out of the dialog. The label wraps, so only vertical scrolling is needed.
        scroll->setMaximumHeight(160);
        scroll->setAccessibleName(QStringLiteral("Server's instruction"));
        scroll->setWidget(instruction);
        // Both the viewport and the label stay transparent, so the quotation's own look shows
        // through the scroll area.
        scroll->viewport()->setAutoFillBackground(false);
        instruction->setAutoFillBackground(false);
        layout->addWidget(scroll);
    }
    return quote;
}

} // namespace

ModalLayer* showAuthDialog(QWidget* over, const AuthPromptForm& form, AuthDialogAnswer answer) {
    // The body is built without a parent and handed to the CenteredDialogLayer below.
    auto* body = new QWidget();
    body->setAccessibleName(form.title);
    body->setMinimumWidth(420);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    QLabel* title = plainLabel(form.title, body);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(title);
    if (!form.text.isEmpty())
        layout->addWidget(plainLabel(form.text, body));
    // The quotation block appears only when the server sent a name or an instruction, so a
    // password or passphrase form never has one.
    if (!form.serverName.isEmpty() || !form.serverInstruction.isEmpty())
        layout->addWidget(serverQuote(form, body));
    if (!form.retryNote.isEmpty()) {
        QLabel* note = plainLabel(form.retryNote, body);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::error).name()));
        layout->addWidget(note);
    }

    // The line edits are kept in form order, which is also the order of the answers given to the
    // callback.
    QList<QLineEdit*> fields;
    for (const AuthPromptField& prompt : form.fields) {
        QLabel* label = plainLabel(prompt.label, body);
        // Labels taken from the server's prompts are italic, matching the quotation block, so they
        // can be told apart from this program's own labels.
        label->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;%2")
                .arg(QColor::fromRgba(colors::muted).name(),
                     prompt.fromServer ? QStringLiteral(" font-style: italic;") : QString()));
        auto* field = new QLineEdit(body);
        field->setAccessibleName(prompt.label);
        if (prompt.masked) {
            field->setEchoMode(QLineEdit::Password);
            field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        }
        // With the buddy set, the label's shortcut key, if it has one, moves focus to its field.
        label->setBuddy(field);
        layout->addWidget(label);
        layout->addWidget(field);
        fields.append(field);
    }

    // save stays null when the form offers no Save box, and acceptNow then reports false for it.
    QCheckBox* save = nullptr;
    if (!form.saveText.isEmpty()) {
        save = new QCheckBox(form.saveText, body);
        save->setAccessibleName(form.saveText);
        layout->addWidget(save);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(AuthPromptForm::cancelText(), body);
    cancel->setAccessibleName(AuthPromptForm::cancelText());
    cancel->setProperty("variant", "outlined");
    auto* accept = new QPushButton(form.acceptText, body);
    accept->setAccessibleName(form.acceptText);
    accept->setProperty("variant", "filled");
    accept->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    layout->addLayout(buttons);

    auto* layer = new CenteredDialogLayer(over, body);
    layer->setAccessibleName(form.title);
    // The answers are taken when the accept button is pressed, before the layer goes.
    auto accepted = std::make_shared<std::optional<QStringList>>();
    auto saved = std::make_shared<bool>(false);
    // The button and Return in the last field run this same lambda. It captures the field
    // pointers, the box and the shared states by value.
    auto acceptNow = [layer, fields, save, accepted, saved] {
        QStringList texts;
        for (QLineEdit* field : fields)
            texts << field->text();
        *accepted = texts;
        *saved = save && save->isChecked();
        layer->finish(ModalLayer::kAccepted);
    };
    QObject::connect(cancel, &QPushButton::clicked, layer,
                     [layer] { layer->finish(ModalLayer::kDismissed); });
    QObject::connect(accept, &QPushButton::clicked, layer, acceptNow);
    // Return in the last field accepts, so a one-field password form can be answered by typing and
    // pressing Return. With no fields, only the button accepts.
    if (!fields.isEmpty())
        QObject::connect(fields.last(), &QLineEdit::returnPressed, layer, acceptNow);
    // The answered flag keeps the callback from running a second time if finished is emitted again
    // for this layer.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(layer, &ModalLayer::finished, layer, [answer, answered, accepted, saved](int result) {
        if (*answered)
            return;
        *answered = true;
        // accepted holds a value only after acceptNow has run. A layer finished as accepted by any
        // other route therefore still answers none, with save false.
        if (result == ModalLayer::kAccepted && *accepted)
            answer(**accepted, *saved);
        else
            answer(std::nullopt, false);
    });
    layer->open();
    // The first field gets focus after the layer opens, so typing starts there.
    if (!fields.isEmpty())
        fields.first()->setFocus(Qt::OtherFocusReason);
    return layer;
}

} // namespace corvane
