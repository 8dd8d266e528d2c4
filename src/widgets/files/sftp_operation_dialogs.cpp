/*
 * Builds the file browser's modal dialogs: delete confirmation, name entry, permissions editor and
 * properties sheet. Each one fills a Frame (heading, optional text, its own rows, right-aligned
 * buttons) and opens it through an OperationDialogLayer centred over the given widget. The layer's
 * integer result is turned into a typed future: true, the name or the mode on accept, and false or
 * nothing otherwise. State edited while a dialog is open lives in shared pointers captured by the
 * slots and the final continuation, so it outlives this function's stack frame.
 */
#include "widgets/files/sftp_operation_dialogs.h"

#include "files/sftp_async.h"
#include "files/sftp_format.h"
#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace corvane {

namespace {

// A centred dialog that stays open when the dimmed area around it is clicked.
class OperationDialogLayer : public CenteredDialogLayer {
public:
    using CenteredDialogLayer::CenteredDialogLayer;

protected:
    // Accepting the press without calling the base handler keeps a click on the dimmed surround
    // from reaching CenteredDialogLayer's own press handling.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// Plain-text format keeps names that contain markup characters from being read as rich text. The
// colour comes from a theme value, written into the style sheet as #RRGGBB.
QLabel* plainLabel(const QString& text, QWidget* parent, QRgb color = colors::text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(color).name()));
    return label;
}

// The frame every dialog here shares: a heading, optional text, the dialog's own rows, and
// the buttons at the bottom right.
struct Frame {
    QWidget* body = nullptr;
    QVBoxLayout* layout = nullptr;
    QHBoxLayout* buttons = nullptr;

    // The body starts without a parent and is passed to the layer in open. The button row begins
    // with a stretch, so buttons added later line up on the right.
    Frame(const QString& title, const QString& text) {
        body = new QWidget();
        body->setAccessibleName(title);
        body->setMinimumWidth(420);
        body->setMaximumWidth(560);
        layout = new QVBoxLayout(body);
        layout->setContentsMargins(24, 20, 24, 16);
        layout->setSpacing(12);
        auto* heading = plainLabel(title, body);
        heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
        layout->addWidget(heading);
        if (!text.isEmpty())
            layout->addWidget(plainLabel(text, body));
        buttons = new QHBoxLayout();
        buttons->addStretch(1);
    }

    // The variant property is a string that style sheets can select on. Buttons are appended after
    // the stretch in the order they are created.
    QPushButton* button(const QString& label, const char* variant) const {
        auto* b = new QPushButton(label, body);
        b->setAccessibleName(label);
        b->setProperty("variant", variant);
        buttons->addWidget(b);
        return b;
    }

    // Shows the dialog with "Cancel" (first) and, unless `yesLabel` is empty, the button
    // that accepts; `ready` is called with the layer before it opens.
    QFuture<int> open(QWidget* over, const QString& yesLabel, QPushButton** yesOut = nullptr) {
        // The buttons row is attached last, so any rows the caller added beforehand sit above it.
        // Cancel is created before the accepting button; with no accept label it becomes a filled
        // "Close".
        layout->addLayout(buttons);
        QPushButton* cancel = button(yesLabel.isEmpty() ? QStringLiteral("Close") : QStringLiteral("Cancel"),
                                     yesLabel.isEmpty() ? "filled" : "text");
        QPushButton* yes = yesLabel.isEmpty() ? nullptr : button(yesLabel, "filled");
        auto* layer = new OperationDialogLayer(over, body);
        layer->setAccessibleName(body->accessibleName());
        // Cancel ends the layer as dismissed and the accepting button ends it as accepted. Both
        // connections use the layer as context, so they go away with it.
        QObject::connect(cancel, &QPushButton::clicked, layer,
                         [layer] { layer->finish(ModalLayer::kDismissed); });
        if (yes) {
            yes->setDefault(true);
            QObject::connect(yes, &QPushButton::clicked, layer,
                             [layer] { layer->finish(ModalLayer::kAccepted); });
        }
        if (yesOut)
            *yesOut = yes;
        return layer->open();
    }
};

} // namespace

QFuture<bool> confirmSftpDelete(QWidget* over, const QString& question) {
    Frame frame(QString::fromLatin1(kDeleteDialogTitle), question);
    QPushButton* yes = nullptr;
    QFuture<int> result = frame.open(over, QStringLiteral("Delete"), &yes);
    // The buttons layout holds the stretch at index 0 and Cancel at index 1, so Cancel takes
    // focus. Focus is set only while the dialog is still open.
    if (!result.isFinished())
        frame.buttons->itemAt(1)->widget()->setFocus(Qt::PopupFocusReason); // the harmless choice
    // Any result other than accepted becomes false.
    return result.then([](int r) { return r == ModalLayer::kAccepted; });
}

QFuture<std::optional<QString>> askSftpName(QWidget* over, const QString& title, const QString& initial,
                                            bool local) {
    Frame frame(title, QString());
    QLabel* label = plainLabel(QStringLiteral("Name"), frame.body, colors::muted);
    auto* field = new QLineEdit(initial, frame.body);
    field->setAccessibleName(QStringLiteral("Name"));
    label->setBuddy(field);
    QLabel* problem = plainLabel(QString(), frame.body, colors::error);
    frame.layout->addWidget(label);
    frame.layout->addWidget(field);
    frame.layout->addWidget(problem);
    QPushButton* ok = nullptr;
    // The latest text is kept in a shared pointer so the continuation can read it after the field
    // is gone.
    auto typed = std::make_shared<QString>();
    // The dialog is opened before check is built because check enables and disables ok, which
    // exists only after open.
    QFuture<int> result = frame.open(over, QStringLiteral("OK"), &ok);
    // Runs on every edit and once for the initial text. OK is enabled only when sftpNameProblem
    // finds nothing and, when an initial name was given, the text differs from it. Renaming
    // "a.txt" keeps OK disabled until the text changes.
    auto check = [=](const QString& text) {
        const QString why = sftpNameProblem(text, local);
        // An empty field is not an error yet, only not ready.
        problem->setText(text.isEmpty() ? QString() : why);
        problem->setVisible(!problem->text().isEmpty());
        ok->setEnabled(why.isEmpty() && (initial.isEmpty() || text != initial));
        *typed = text;
    };
    QObject::connect(field, &QLineEdit::textChanged, field, check);
    QObject::connect(field, &QLineEdit::returnPressed, ok, [ok] {
        if (ok->isEnabled())
            ok->click();
    });
    check(initial);
    // The stem is selected, so typing replaces the name and keeps the extension.
    const qsizetype dot = initial.lastIndexOf(u'.');
    // Selects everything before the last dot: "photo.tar.gz" selects "photo.tar", while ".bashrc"
    // or a name without a dot selects the whole text.
    field->setSelection(0, static_cast<int>(dot > 0 ? dot : initial.size()));
    if (!result.isFinished())
        field->setFocus(Qt::PopupFocusReason);
    return result.then([typed](int r) {
        return r == ModalLayer::kAccepted ? std::optional<QString>(*typed) : std::nullopt;
    });
}

QFuture<std::optional<quint32>> askSftpPermissions(QWidget* over, const QString& name, quint32 mode) {
    Frame frame(QString::fromLatin1(kPermissionsDialogTitle), name);
    // The form holds the mode. The checkboxes, the octal field and the continuation all read and
    // write it through this shared pointer.
    auto form = std::make_shared<SftpPermissionsForm>(mode);

    QLabel* octalLabel = plainLabel(QStringLiteral("Octal value"), frame.body, colors::muted);
    auto* octal = new QLineEdit(form->octal(), frame.body);
    octal->setAccessibleName(QStringLiteral("Octal value"));
    // At most four characters, matching four octal digits such as 0755.
    octal->setMaxLength(4);
    octalLabel->setBuddy(octal);
    frame.layout->addWidget(octalLabel);
    frame.layout->addWidget(octal);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(18);
    const QString whoNames[] = {QStringLiteral("Owner"), QStringLiteral("Group"), QStringLiteral("Others")};
    const QString whatNames[] = {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("execute")};
    for (int what = 0; what < 3; ++what) {
        QString header = whatNames[what];
        // Capitalises the column header in place: "read" becomes "Read".
        header[0] = header[0].toUpper();
        grid->addWidget(plainLabel(header, frame.body, colors::muted), 0, what + 1);
    }
    // Checkboxes are stored row-major as 3 * who + what; index 5 is Group execute.
    auto boxes = std::make_shared<std::array<QCheckBox*, 9>>();
    for (int who = 0; who < 3; ++who) {
        grid->addWidget(plainLabel(whoNames[who], frame.body), who + 1, 0);
        for (int what = 0; what < 3; ++what) {
            auto* box = new QCheckBox(frame.body);
            box->setAccessibleName(whoNames[who] + u' ' + whatNames[what]);
            box->setToolTip(box->accessibleName());
            (*boxes)[3 * who + what] = box;
            grid->addWidget(box, who + 1, what + 1);
        }
    }
    frame.layout->addLayout(grid);
    QLabel* summary = plainLabel(QString(), frame.body, colors::muted);
    frame.layout->addWidget(summary);

    QPushButton* apply = nullptr;
    QFuture<int> result = frame.open(over, QStringLiteral("Apply"), &apply);
    // Writes the form's bits into the boxes with each box's signals blocked, so this refresh does
    // not fire toggled and rewrite the octal field.
    auto showBoxes = [=] {
        for (int i = 0; i < 9; ++i) {
            const QSignalBlocker block((*boxes)[i]);
            (*boxes)[i]->setChecked(form->bit(static_cast<SftpPermissionsForm::Who>(i / 3),
                                              static_cast<SftpPermissionsForm::What>(i % 3)));
        }
        summary->setText(sftpModeLabel(form->mode()));
    };
    for (int i = 0; i < 9; ++i) {
        // A toggle updates the form and rewrites the octal text with its signals blocked, so
        // textChanged does not feed back. It also re-enables Apply. For i = 7, who is 2 (Others)
        // and what is 1 (write).
        QObject::connect((*boxes)[i], &QCheckBox::toggled, octal, [=](bool on) {
            form->setBit(static_cast<SftpPermissionsForm::Who>(i / 3),
                         static_cast<SftpPermissionsForm::What>(i % 3), on);
            const QSignalBlocker block(octal);
            octal->setText(form->octal());
            apply->setEnabled(true);
            summary->setText(sftpModeLabel(form->mode()));
        });
    }
    // Valid octal text updates the boxes and the summary. Invalid text disables Apply and shows a
    // hint, leaving the boxes at the last valid mode.
    QObject::connect(octal, &QLineEdit::textChanged, octal, [=](const QString& text) {
        const bool valid = form->setOctal(text);
        apply->setEnabled(valid);
        if (valid)
            showBoxes();
        else
            summary->setText(QStringLiteral("Enter up to four octal digits, such as 644 or 0755."));
    });
    // Fills the boxes and the summary once from the initial mode, before focus moves to the octal
    // field.
    showBoxes();
    if (!result.isFinished())
        octal->setFocus(Qt::PopupFocusReason);
    // The form is captured, so the mode returned after Apply is the last one set.
    return result.then([form](int r) {
        return r == ModalLayer::kAccepted ? std::optional<quint32>(form->mode()) : std::nullopt;
    });
}

void showSftpProperties(QWidget* over, const SftpItemProperties& props,
                        std::function<QFuture<SftpFolderSize>()> countSize) {
    Frame frame(QString::fromLatin1(kPropertiesDialogTitle), QString());
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    int row = 0;
    // Each row pairs a muted name with a selectable value, and only the Path value wraps. The row
    // counter advances on each call, so rows appear in call order.
    auto addRow = [&](const QString& name, const QString& value) {
        QLabel* label = plainLabel(name, frame.body, colors::muted);
        QLabel* shown = plainLabel(value, frame.body);
        shown->setWordWrap(name == QLatin1String("Path")); // the others stay on one line
        shown->setAccessibleName(name);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(shown, row, 1);
        ++row;
        return shown;
    };
    const QString unknown = QStringLiteral("Unknown");
    addRow(QStringLiteral("Path"), props.path);
    addRow(QStringLiteral("Kind"), props.kind);
    // A folder is recognised by its kind text. Its size starts as "Not counted"; a file shows
    // formatted bytes or "Unknown".
    const bool folder = props.kind == QLatin1String("Folder");
    QLabel* size = addRow(QStringLiteral("Size"), folder       ? QStringLiteral("Not counted")
                                                  : props.size ? formatBytes(static_cast<qint64>(*props.size))
                                                               : unknown);
    addRow(QStringLiteral("Modified"),
           props.modified ? QLocale().toString(*props.modified, QLocale::ShortFormat) : unknown);
    addRow(QStringLiteral("Owner"), props.owner.isEmpty() ? unknown : props.owner);
    addRow(QStringLiteral("Group"), props.group.isEmpty() ? unknown : props.group);
    addRow(QStringLiteral("Permissions"), props.mode ? sftpModeLabel(*props.mode) : unknown);
    grid->setColumnStretch(1, 1);
    frame.layout->addLayout(grid);

    // The Count size button appears only for folders, and only when a counting callback was given.
    if (folder && countSize) {
        QPushButton* count = frame.button(QStringLiteral("Count size"), "outlined");
        QObject::connect(count, &QPushButton::clicked, size, [size, count, countSize] {
            count->setEnabled(false);
            size->setText(QStringLiteral("Counting…"));
            QFuture<SftpFolderSize> counting = countSize();
            // The count stops when the dialog goes first.
            auto* watcher = new QFutureWatcher<SftpFolderSize>(size);
            QObject::connect(size, &QObject::destroyed, [counting]() mutable { counting.cancel(); });
            QObject::connect(watcher, &QFutureWatcherBase::finished, size, [size, watcher] {
                // Shows the formatted size on success, or "Could not count: " followed by the
                // error.
                const AsyncOutcome<SftpFolderSize> outcome = takeOutcome(watcher->future());
                size->setText(outcome.value ? sftpFolderSizeText(*outcome.value)
                                            : QStringLiteral("Could not count: ") + outcome.error);
            });
            watcher->setFuture(counting);
        });
    }
    // With an empty accept label only a Close button is added; the returned future is not kept, so
    // nothing waits for the result.
    frame.open(over, QString());
}

} // namespace corvane
