/*
 * Draws the host editor as a sheet over a window. A full-window layer dims the window behind it,
 * and a panel slides in from the right with a header, a scrolling form and a footer holding the
 * save button. The widgets only show and forward: every edit goes into the HostEditorBody's form,
 * and refresh() redraws the choices from that form whenever the body emits changed or the key
 * store changes. open() shows the sheet and slides the panel in, returning a future that finishes
 * once the sheet is closed. dismiss() slides it out, and finishClosing then restores focus, emits
 * closed and deletes the sheet; while open, the layer takes mouse presses, shortcut keys and Tab
 * moves.
 */
#include "widgets/hosts/host_editor_sheet.h"

#include "keys/key_store.h"
#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/switch_button.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvane {

namespace {

// Pixel sizes: the panel's side padding and the gap between fields.
constexpr int kPadding = 20;
constexpr int kFieldSpacing = 12;
// The room kept at the password field's right end for the eye button laid over it.
constexpr int kEyeButtonSize = 32;
// Bounds on the environment field's visible lines, applied in fitEnvironment.
constexpr int kEnvMinLines = 3;
constexpr int kEnvMaxLines = 6;
// Empty space after the last switch, in pixels.
constexpr int kEndSpace = 96;
constexpr int kFocusMargin = 24;    // room kept around a focused control: its label shows too
constexpr int kEnvFramePadding = 9; // the text fields' border and padding in the style sheet
constexpr int kEnvSlack = 6;        // keeps the last line clear of the bottom edge

// The colour as #rrggbb for style sheets; HexRgb drops the alpha channel.
QString hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// A button whose label is one line, shortened in the middle with "…" when it does not
// fit, so a long key path keeps its file name in view.
class ElidingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Keeps the whole text and redraws the shortened label at once; refresh calls this whenever
    // the key text changes.
    void setFullText(const QString& text) {
        m_fullText = text;
        elide();
    }
    const QString& fullText() const { return m_fullText; }

    // A width of 0 in both hints lets the layout shrink the button as far as it likes; the label
    // is elided instead of widening the row.
    QSize minimumSizeHint() const override { return {0, QPushButton::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QPushButton::sizeHint().height()}; }

protected:
    // Elides again after every resize, because the room for the label changes with the sheet's
    // width.
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        // Room for the label: the width minus padding, icon and its gap.
        const int room = width() - 2 * 16 - (icon().isNull() ? 0 : iconSize().width() + 8);
        // A negative room is clamped to 0 before it reaches elidedText.
        setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, qMax(0, room)));
    }
    QString m_fullText;
};

// A dropdown with a plain chevron at its end, drawn here because the theme's rounded
// frame leaves the style's own arrow box looking detached.
class Dropdown : public QComboBox {
public:
    // The drop-down subcontrol stays as a transparent 28px zone at the right, and its arrow image
    // is removed; paintEvent draws the chevron over that zone.
    explicit Dropdown(QWidget* parent = nullptr) : QComboBox(parent) {
        setStyleSheet(QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding;"
                                     " subcontrol-position: center right; width: 28px; border: none;"
                                     " background: transparent; } QComboBox::down-arrow { image: none; }"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(
            QPen(QColor::fromRgba(colors::muted), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron's middle sits 18px from the right edge and one pixel below the centre line;
        // its arms span 9px across and 4.5px down.
        const QPointF center(width() - 18, height() / 2.0 + 1);
        painter.drawPolyline(
            QPolygonF{center + QPointF(-4.5, -2.5), center + QPointF(0, 2), center + QPointF(4.5, -2.5)});
    }
};

// A row with a title, a subtitle and a switch at its end; a click anywhere on it flips
// the switch.
class SwitchRow : public QWidget {
public:
    SwitchRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr)
        : QWidget(parent), m_switch(new SwitchButton(this)) {
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* titleLabel = new QLabel(title, this);
        auto* subtitleLabel = new QLabel(subtitle, this);
        subtitleLabel->setWordWrap(true);
        subtitleLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(hex(colors::muted)));
        text->addWidget(titleLabel);
        text->addWidget(subtitleLabel);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->addLayout(text, 1);
        row->addWidget(m_switch, 0, Qt::AlignVCenter);
        // The switch carries the row's texts itself, because the labels beside it are plain
        // QLabels not tied to it.
        m_switch->setAccessibleName(title);
        m_switch->setAccessibleDescription(subtitle);
        m_switch->setToolTip(subtitle);
        setCursor(Qt::PointingHandCursor);
    }
    QAbstractButton* switchButton() const { return m_switch; }

protected:
    // Only a left release inside the row counts, so dragging off the row before releasing cancels
    // the flip. click() toggles the switch, which emits toggled, the signal the sheet follows.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_switch->click();
    }

private:
    SwitchButton* m_switch;
};

// A bold, spaced, muted caption; its 14px top margin separates sections more widely than
// kFieldSpacing alone.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 12px; font-weight: 700;").arg(hex(colors::muted)));
    label->setContentsMargins(0, 14, 0, 0); // extra space above the section
    return label;
}

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(hex(colors::muted)));
    label->setBuddy(buddy);
    return label;
}

// A labelled control: the label above, the control below.
QWidget* labelled(const QString& label, QWidget* control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(fieldLabel(label, control, box));
    layout->addWidget(control);
    // The control's accessible name repeats its label, so assistive tools announce it by that
    // name.
    control->setAccessibleName(label);
    return box;
}

QLineEdit* textField(const QString& text, const QString& hint, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(false);
    return field;
}

// Masked with "•" whatever the style's own choice.
void maskWithBullets(QLineEdit* field) {
    // Replaces any style sheet set on the field before.
    field->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
}

// True for the container itself as well as anything below it; false when either pointer is null.
bool isInside(const QWidget* widget, const QWidget* container) {
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

} // namespace

// The window width times kWidthFraction, rounded, then held between kMinWidth and kMaxWidth;
// placePanel also caps it at the layer's width.
int HostEditorSheet::sheetWidth(int windowWidth) {
    const int width = static_cast<int>(std::lround(windowWidth * kWidthFraction));
    return qBound(kMinWidth, width, kMaxWidth);
}

HostEditorSheet::HostEditorSheet(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                                 FileDialogs& dialogs, const KeyStore* keys)
    : QWidget(window), m_window(window), m_body(new HostEditorBody(store, std::move(existing), this)),
      m_dialogs(dialogs), m_keys(keys) {
    setObjectName(QStringLiteral("HostEditorLayer"));
    // The layer paints only its translucent scrim, so the window behind stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(m_body->title());
    // Started now, so the future open() returns reports running until the sheet closes, whichever
    // way it closes.
    m_closedFuture.reportStarted();
    build();
    // Connected after build(), which has already called refresh once; from here each change
    // redraws.
    connect(m_body, &HostEditorBody::changed, this, &HostEditorSheet::refresh);
    if (m_keys)
        connect(m_keys, &KeyStore::changed, this, &HostEditorSheet::refresh);
    connect(m_body, &HostEditorBody::notice, this, &HostEditorSheet::showNotice);
    // A successful save closes the sheet by the same path as the close button.
    connect(m_body, &HostEditorBody::saved, this, &HostEditorSheet::dismiss);
    // Watching the window's resizes keeps the layer covering it and the panel against its right
    // edge.
    window->installEventFilter(this);
    // Stays hidden until open(), which openHostEditor calls right after construction.
    hide();
}

HostEditorSheet::~HostEditorSheet() {
    // Focus moves while the children go: the sheet must not hear of it by then.
    disconnect(m_focusFollow);
    // A sheet destroyed without closing still finishes the future, so anyone awaiting
    // showHostEditor resumes.
    if (!m_closedFuture.isFinished())
        m_closedFuture.reportFinished();
}

// Called once from the constructor. The final refresh sets every dropdown, segment and switch from
// the body's form, since those widgets are created without values.
void HostEditorSheet::build() {
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("HostEditorPanel"));
    m_panel->setAccessibleName(m_body->title());
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#HostEditorPanel { background: %1; border-left: 1px solid %2; }")
            .arg(hex(colors::surface), hex(colors::line)));
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto* divider = new QFrame(m_panel);
    divider->setObjectName(QStringLiteral("HorizontalLine"));
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    layout->addWidget(buildBody(), 1);
    layout->addWidget(buildFooter());
    refresh();
}

QWidget* HostEditorSheet::buildHeader() {
    auto* header = new QWidget(m_panel);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kPadding, 14, 12, 14);
    auto* title = new QLabel(m_body->title(), header);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    title->setAccessibleName(m_body->title());
    m_closeButton = new QToolButton(header);
    m_closeButton->setIcon(icon(QStringLiteral("close"), QColor::fromRgba(colors::text), 22));
    m_closeButton->setIconSize({22, 22});
    m_closeButton->setToolTip(QStringLiteral("Close"));
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    m_closeButton->setCursor(Qt::PointingHandCursor);
    connect(m_closeButton, &QToolButton::clicked, this, &HostEditorSheet::dismiss);
    row->addWidget(title, 1);
    row->addWidget(m_closeButton);
    return header;
}

QWidget* HostEditorSheet::buildBody() {
    auto* scroll = new QScrollArea(m_panel);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("HostEditorContent"));
    content->setStyleSheet(QStringLiteral("QWidget#HostEditorContent { background: transparent; }"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, 16, kPadding, 0);
    column->setSpacing(kFieldSpacing);
    // Text fields write straight into this form through references captured below; the body is the
    // sheet's child, so it lives as long as the fields do.
    HostEditorForm& form = m_body->form();

    // Vault
    m_vault = new Dropdown(content);
    // One vault only; refresh selects it by its data "personal", which is also the form's default.
    m_vault->addItem(QStringLiteral("Personal vault"), QStringLiteral("personal"));
    // activated fires only on the user's choice, not on refresh's setCurrentIndex, so a redraw
    // never writes back into the form.
    connect(m_vault, &QComboBox::activated, this,
            [this](int index) { m_body->setVaultLabel(m_vault->itemData(index).toString()); });
    column->addWidget(labelled(QStringLiteral("Vault"), m_vault, content));

    column->addWidget(sectionLabel(QStringLiteral("GENERAL"), content));

    // target is captured by reference, so it must be a member of the body's form, which outlives
    // the field.
    auto addText = [&](const QString& label, QString& target, const QString& hint) {
        auto* field = textField(target, hint, content);
        // Typed, pasted or set by an assistive tool: the form follows the field's text.
        connect(field, &QLineEdit::textChanged, this, [&target](const QString& text) { target = text; });
        column->addWidget(labelled(label, field, content));
        return field;
    };
    addText(QStringLiteral("Label"), form.name, QString());
    addText(QStringLiteral("Address"), form.host, QStringLiteral("IP or hostname"));
    addText(QStringLiteral("Parent group"), form.parentGroup, QString());
    addText(QStringLiteral("Tags"), form.tags, QStringLiteral("prod, web, …"));

    m_backspace = new Dropdown(content);
    m_backspace->addItem(QStringLiteral("Default"), QStringLiteral("default"));
    m_backspace->addItem(QStringLiteral("ASCII Delete (127)"), QStringLiteral("asciiDelete"));
    connect(m_backspace, &QComboBox::activated, this,
            [this](int index) { m_body->setBackspaceMode(m_backspace->itemData(index).toString()); });
    column->addWidget(labelled(QStringLiteral("Backspace key"), m_backspace, content));

    auto* share = new QPushButton(icon(QStringLiteral("people"), QColor::fromRgba(colors::muted), 20),
                                  QStringLiteral("Share this host"), content);
    share->setProperty("variant", "outlined");
    share->setAccessibleName(QStringLiteral("Share this host"));
    share->setCursor(Qt::PointingHandCursor);
    connect(share, &QPushButton::clicked, m_body, &HostEditorBody::shareHost);
    column->addWidget(share, 0, Qt::AlignLeft);

    column->addWidget(sectionLabel(QStringLiteral("SSH & CREDENTIALS"), content));

    auto* portRow = new QWidget(content);
    auto* portLayout = new QHBoxLayout(portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    auto* portLabel = new QLabel(QStringLiteral("SSH on port"), portRow);
    // The port stays text here; only save judges it, through readPortText and planHostSave.
    m_port = new QLineEdit(form.port, portRow);
    m_port->setFixedWidth(96);
    // ImhDigitsOnly is a hint to on-screen keyboards and does not block other characters, which
    // the save then refuses or reads as 22.
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    m_port->setAccessibleName(QStringLiteral("SSH on port"));
    portLabel->setBuddy(m_port);
    connect(m_port, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_body->form().port = text; });
    portLayout->addWidget(portLabel);
    portLayout->addWidget(m_port);
    portLayout->addStretch(1);
    column->addWidget(portRow);

    auto* credentials = new QLabel(QStringLiteral("Credentials"), content);
    credentials->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
    credentials->setContentsMargins(0, 4, 0, 0);
    column->addWidget(credentials);

    addText(QStringLiteral("Username"), form.user, QString());

    // Password | SSH key
    auto* segments = new QFrame(content);
    segments->setObjectName(QStringLiteral("HostEditorSegments"));
    segments->setStyleSheet(
        QStringLiteral(
            "QFrame#HostEditorSegments { border: 1px solid %1; border-radius: 10px; }"
            "QPushButton { border-radius: 8px; padding: 7px 12px; background: transparent; color: %2; }"
            "QPushButton:checked { background: %3; color: %4; }")
            .arg(hex(colors::line), hex(colors::muted),
                 colors::withOpacity(colors::accent, 0.18).name(QColor::HexArgb), hex(colors::accent)));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(3, 3, 3, 3);
    segmentRow->setSpacing(3);
    m_passwordSegment = new QPushButton(QStringLiteral("Password"), segments);
    m_keySegment = new QPushButton(QStringLiteral("SSH key"), segments);
    // The group is parented to the frame, so it lives as long as both buttons.
    auto* segmentGroup = new QButtonGroup(segments);
    // Exclusive and checkable: assistive tools see (and switch) them as radio buttons.
    for (QPushButton* segment : {m_passwordSegment, m_keySegment}) {
        segment->setCheckable(true);
        segment->setAutoExclusive(true);
        segment->setAccessibleName(segment->text());
        segment->setCursor(Qt::PointingHandCursor);
        segmentGroup->addButton(segment);
        segmentRow->addWidget(segment, 1);
    }
    segmentGroup->setExclusive(true);
    // Checked by a click, the keyboard or an assistive tool's toggle alike.
    auto chooseOnCheck = [this](QPushButton* segment, AuthKind kind) {
        connect(segment, &QPushButton::toggled, this, [this, kind](bool checked) {
            // The check against the form's kind means a toggle caused by refresh itself, which
            // already matches the form, calls nothing further.
            if (checked && m_body->form().authKind != kind)
                m_body->setAuthKind(kind);
        });
    };
    chooseOnCheck(m_passwordSegment, AuthKind::password);
    chooseOnCheck(m_keySegment, AuthKind::privateKey);
    column->addWidget(segments);

    // Password kind: the password with its eye button.
    m_password = textField(form.password, QString(), content);
    maskWithBullets(m_password);
    // The right text margin keeps typed text clear of the eye button drawn over the field.
    m_password->setTextMargins(0, 0, kEyeButtonSize, 0);
    // The eye button is a child of the field, held at its right end by a layout set on the field
    // itself.
    m_eyeButton = new QToolButton(m_password);
    m_eyeButton->setCursor(Qt::PointingHandCursor);
    m_eyeButton->setIconSize({20, 20});
    // TabFocus only, so a click on the eye leaves the focus in the password text.
    m_eyeButton->setFocusPolicy(Qt::TabFocus);
    auto* eyeLayout = new QHBoxLayout(m_password);
    eyeLayout->setContentsMargins(0, 0, 4, 0);
    eyeLayout->addStretch(1);
    eyeLayout->addWidget(m_eyeButton);
    connect(m_eyeButton, &QToolButton::clicked, m_body, &HostEditorBody::togglePasswordHidden);
    connect(m_password, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_body->form().password = text; });
    // The label is fixed at build time, with the wording for a new or an existing host.
    m_passwordGroup = labelled(m_body->passwordLabel(), m_password, content);
    column->addWidget(m_passwordGroup);

    // Key kind: the key file button and the passphrase.
    m_keyGroup = new QWidget(content);
    auto* keyColumn = new QVBoxLayout(m_keyGroup);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(kFieldSpacing);
    auto* keyButton = new ElidingButton(m_keyGroup);
    keyButton->setIcon(icon(QStringLiteral("key"), QColor::fromRgba(colors::muted), 20));
    keyButton->setIconSize({20, 20});
    keyButton->setProperty("variant", "outlined");
    keyButton->setStyleSheet(QStringLiteral("text-align: left;"));
    keyButton->setCursor(Qt::PointingHandCursor);
    // Stored as a QPushButton; refresh casts it back to ElidingButton, the type created here.
    m_keyButton = keyButton;
    // The future pickKey returns is dropped; a chosen path arrives through setPrivateKeyPath,
    // changed and refresh.
    connect(m_keyButton, &QPushButton::clicked, this, [this] { m_body->pickKey(this, m_dialogs); });
    // The saved keys beside the button, by label; the menu is filled as it opens.
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(kFieldSpacing);
    keyRow->addWidget(m_keyButton, 1);
    // A plain button that pops its menu up without waiting for it: a button's own menu runs
    // a nested loop, so that an assistive tool's press would get no answer until the menu
    // closed.
    m_savedKeysButton = new QPushButton(QStringLiteral("Saved keys"), m_keyGroup);
    m_savedKeysButton->setProperty("variant", "outlined");
    m_savedKeysButton->setCursor(Qt::PointingHandCursor);
    m_savedKeysButton->setAccessibleName(QStringLiteral("Choose a saved key"));
    m_savedKeysButton->setToolTip(QStringLiteral("Choose a saved key"));
    // Parented to the button but not attached with setMenu, so a click only calls popUpSavedKeys.
    m_savedKeysMenu = new QMenu(m_savedKeysButton);
    m_savedKeysMenu->setAccessibleName(QStringLiteral("Saved keys"));
    // aboutToShow refills the menu each time it opens, so it lists the key store's keys as they
    // are then.
    connect(m_savedKeysMenu, &QMenu::aboutToShow, this, &HostEditorSheet::fillSavedKeys);
    connect(m_savedKeysButton, &QPushButton::clicked, this, &HostEditorSheet::popUpSavedKeys);
    fillSavedKeys();
    keyRow->addWidget(m_savedKeysButton);
    keyColumn->addLayout(keyRow);
    m_keyPassphrase = textField(form.keyPassphrase, QString(), m_keyGroup);
    // The passphrase is always masked; the eye button serves the password field only.
    m_keyPassphrase->setEchoMode(QLineEdit::Password);
    maskWithBullets(m_keyPassphrase);
    connect(m_keyPassphrase, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_body->form().keyPassphrase = text; });
    keyColumn->addWidget(labelled(m_body->keyPassphraseLabel(), m_keyPassphrase, m_keyGroup));
    column->addWidget(m_keyGroup);

    auto* defaultKeys =
        new SwitchRow(QStringLiteral("Use SSH agent and default keys"),
                      QStringLiteral("Also try the agent's keys and ~/.ssh/id_* files"), content);
    m_useAgentAndDefaultKeys = defaultKeys->switchButton();
    // Switches follow `toggled`, not `clicked`: an assistive tool's toggle action flips a switch
    // without a click.
    connect(m_useAgentAndDefaultKeys, &QAbstractButton::toggled, this, [this](bool on) {
        // Compared with the form, so refresh's setChecked, which already matches the form, writes
        // nothing back; the switches below work the same way.
        if (on != m_body->form().useAgentAndDefaultKeys)
            m_body->setUseAgentAndDefaultKeys(on);
    });
    column->addWidget(defaultKeys);

    column->addWidget(sectionLabel(QStringLiteral("ADVANCED"), content));

    auto* agent = new SwitchRow(QStringLiteral("Agent forwarding"),
                                QStringLiteral("Forward SSH agent to the server (key auth only)"), content);
    m_agentForwarding = agent->switchButton();
    connect(m_agentForwarding, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_body->form().agentForwarding)
            m_body->setAgentForwarding(on);
    });
    column->addWidget(agent);

    addText(QStringLiteral("Startup command"), form.startupCommand,
            QStringLiteral("Run once after the shell starts"));
    addText(QStringLiteral("Host chaining / jump host"), form.proxyJump,
            QStringLiteral("Comma-separated hops: user@host:port or a saved host's name"));
    addText(QStringLiteral("Proxy command"), form.proxyCommand,
            QStringLiteral("Run through /bin/sh; %h host, %p port, %r user"));

    m_environment = new QPlainTextEdit(content);
    m_environment->setPlainText(form.environment);
    m_environment->setPlaceholderText(QStringLiteral("KEY=value\nANOTHER=value"));
    // Tab moves the focus instead of inserting a tab, so Tab keeps cycling through the sheet's
    // controls.
    m_environment->setTabChangesFocus(true);
    m_environment->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_environment, &QPlainTextEdit::textChanged, this, [this] {
        // The whole text is copied into the form on each change and parsed only on save.
        m_body->form().environment = m_environment->toPlainText();
        fitEnvironment();
    });
    // Refits also when the layout's size changes without a text change, as when a resize rewraps
    // long lines.
    connect(m_environment->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, &HostEditorSheet::fitEnvironment);
    column->addWidget(labelled(QStringLiteral("Environment variables"), m_environment, content));

    auto* utf8 = new SwitchRow(QStringLiteral("UTF-8 locale"),
                               QStringLiteral("Set LANG/LC_ALL to UTF-8 when unset"), content);
    m_utf8Locale = utf8->switchButton();
    connect(m_utf8Locale, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_body->form().preferUtf8Locale)
            m_body->setPreferUtf8Locale(on);
    });
    column->addWidget(utf8);

    auto* mosh =
        new SwitchRow(QStringLiteral("Mosh"), QStringLiteral("Not supported — SSH is always used"), content);
    m_mosh = mosh->switchButton();
    connect(m_mosh, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_body->form().preferMosh)
            m_body->setPreferMosh(on);
    });
    column->addWidget(mosh);

    // Room at the end so the last switch scrolls clear of the footer.
    column->addSpacing(kEndSpace);
    column->addStretch(1);

    scroll->setWidget(content);
    scroll->setAccessibleName(m_body->title());
    m_scroll = scroll;
    // However a control gets the focus (Tab, a label's shortcut, an assistive tool), the
    // form scrolls it into view above the footer: a control is never under the footer
    // where a click would reach "Connect".
    m_focusFollow = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Ignores a null focus and any focus outside the form, such as the header, the footer or
        // another window.
        if (!m_scroll || !now || !m_scroll->widget()->isAncestorOf(now))
            return;
        // The whole control, not only its text cursor (all a text field would ask for).
        const QRect control(now->mapTo(m_scroll->widget(), QPoint(0, 0)), now->size());
        // ensureVisible takes a point and margins: a y margin of half the control's height plus
        // kFocusMargin keeps the whole control and some room around it in view. For a 40px field
        // that is 44px above and below its centre.
        m_scroll->ensureVisible(control.center().x(), control.center().y(), 0,
                                control.height() / 2 + kFocusMargin);
    });
    return scroll;
}

QWidget* HostEditorSheet::buildFooter() {
    auto* footer = new QWidget(m_panel);
    footer->setObjectName(QStringLiteral("HostEditorFooter"));
    footer->setStyleSheet(
        QStringLiteral("QWidget#HostEditorFooter { border-top: 1px solid %1; }").arg(hex(colors::line)));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(kPadding, 12, kPadding, 16);
    // The text is fixed at build time: "Connect" for a new host, "Save" for an existing one.
    m_saveButton = new QPushButton(m_body->saveButtonText(), footer);
    m_saveButton->setProperty("variant", "filled");
    m_saveButton->setAccessibleName(m_body->saveButtonText());
    m_saveButton->setCursor(Qt::PointingHandCursor);
    m_saveButton->setMinimumHeight(44);
    // The future save() returns is dropped here; the outcome comes back through the notice and
    // saved signals.
    connect(m_saveButton, &QPushButton::clicked, m_body, &HostEditorBody::save);
    row->addWidget(m_saveButton);
    return footer;
}

void HostEditorSheet::fitEnvironment() {
    // Visible lines follow the text: at least three, at most six, then it scrolls. The
    // style sheet gives the field its font and frame, so this runs again once shown.
    m_environment->ensurePolished();
    const QTextDocument* document = m_environment->document();
    // blockCount counts paragraphs, while the plain-text layout's height counts lines, wrapped
    // ones included. Three short lines give 3; one paragraph wrapped over eight rows gives 8,
    // which is shown as 6 with a scroll bar.
    const int lines = qMax(document->blockCount(),
                           static_cast<int>(std::ceil(document->documentLayout()->documentSize().height())));
    const int shown = qBound(kEnvMinLines, lines, kEnvMaxLines);
    const int lineHeight = m_environment->fontMetrics().lineSpacing();
    // The document margin lies both above and below the text, hence twice.
    const int documentMargins = 2 * static_cast<int>(std::ceil(document->documentMargin()));
    // Border and padding around the viewport, as laid out once the field is on screen.
    const int chrome = m_environment->isVisible()
                           ? m_environment->height() - m_environment->viewport()->height()
                           : 2 * kEnvFramePadding;
    // Example: 4 lines at 17px spacing, a 4px document margin and 18px of chrome give 4*17 + 8 +
    // 18 + 6 = 100px.
    m_environment->setFixedHeight(shown * lineHeight + documentMargins + chrome + kEnvSlack);
}

// Sets every widget from the form. Setting a button to the state it already has emits nothing, and
// the handlers compare with the form first, so a redraw does not feed back into the body.
void HostEditorSheet::refresh() {
    const HostEditorForm& form = m_body->form();

    // findData gives -1 for an unknown value, which leaves the dropdown with no selection.
    m_vault->setCurrentIndex(m_vault->findData(form.vaultLabel));
    m_backspace->setCurrentIndex(m_backspace->findData(form.backspaceMode));

    const bool byKey = form.authKind == AuthKind::privateKey;
    m_passwordSegment->setChecked(!byKey);
    m_keySegment->setChecked(byKey);
    // Only one credential group shows at a time; the hidden one keeps its typed text.
    m_passwordGroup->setVisible(!byKey);
    m_keyGroup->setVisible(byKey);

    m_password->setEchoMode(form.passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    const QString eyeText =
        form.passwordHidden ? QStringLiteral("Show password") : QStringLiteral("Hide password");
    m_eyeButton->setIcon(
        icon(form.passwordHidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
             QColor::fromRgba(colors::muted), 20));
    m_eyeButton->setToolTip(eyeText);
    m_eyeButton->setAccessibleName(eyeText);

    // Shown only when a key store was given and it holds keys.
    m_savedKeysButton->setVisible(m_keys && !m_keys->keys().isEmpty());
    const QString keyText = m_body->keyButtonText();
    static_cast<ElidingButton*>(m_keyButton)->setFullText(keyText);
    m_keyButton->setAccessibleName(keyText);
    // The tooltip gives the full path the button may shorten, and is empty while the button shows
    // the choose text.
    m_keyButton->setToolTip(form.privateKeyPath && !form.privateKeyPath->isEmpty() ? keyText : QString());

    m_agentForwarding->setChecked(form.agentForwarding);
    m_useAgentAndDefaultKeys->setChecked(form.useAgentAndDefaultKeys);
    m_utf8Locale->setChecked(form.preferUtf8Locale);
    m_mosh->setChecked(form.preferMosh);
}

void HostEditorSheet::showNotice(const QString& text) {
    // Notices go to the window's bar while the window exists, and to the sheet otherwise.
    NoticeBar::notify(m_window ? m_window.data() : this, text);
}

QFuture<void> HostEditorSheet::open(bool animated) {
    // The sheet opens only once; a later call just returns the same future, as does a call without
    // a window.
    if (!m_opened && m_window) {
        m_opened = true;
        // Covers the whole window; eventFilter keeps it that way on resize.
        setGeometry(m_window->rect());
        show();
        raise();
        // Refits now that the field is shown and styled, so the frame comes from the real layout.
        fitEnvironment();
        if (auto* bar = NoticeBar::of(m_window))
            bar->raise(); // notices stay readable over the dimmed window
        // Remembered so finishClosing can give the focus back.
        m_previousFocus = QApplication::focusWidget();
        if (animated) {
            // At 0 the panel sits just past the right edge, where the slide starts.
            setSlide(0);
            animateTo(1);
        } else {
            setSlide(1);
        }
        // The focus moves to the panel itself, away from whatever it was on behind the layer.
        m_panel->setFocus(Qt::OtherFocusReason);
    }
    return m_closedFuture.future();
}

void HostEditorSheet::dismiss() {
    // m_closing makes dismiss act once, whether the close button or a successful save calls it
    // first.
    if (m_closing)
        return;
    m_closing = true;
    // A sheet that was not opened, is hidden, or has no window closes at once, without a slide.
    if (!m_opened || !isVisible() || !m_window) {
        finishClosing();
        return;
    }
    animateTo(0);
}

void HostEditorSheet::animateTo(qreal target) {
    // A running slide is stopped, and the new one starts from the current m_slide, so a close
    // during the opening slide turns back from where the panel is.
    if (m_animation)
        m_animation->stop();
    // Animates the sheet's "slide" property from its current value to target over kSlideMs.
    auto* animation = new QPropertyAnimation(this, "slide", this);
    animation->setDuration(kSlideMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(m_slide);
    animation->setEndValue(target);
    // Only a slide to 0 closes the sheet; opening needs no action at the end.
    if (target == 0)
        connect(animation, &QPropertyAnimation::finished, this, &HostEditorSheet::finishClosing);
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HostEditorSheet::finishClosing() {
    // Hidden first, so the focus moving back cannot land in the sheet; deleteLater comes last,
    // after the listeners of closed have run.
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    // Checked so the future is reported finished only once, whether here or in the destructor.
    if (!m_closedFuture.isFinished())
        m_closedFuture.reportFinished();
    emit closed();
    deleteLater();
}

void HostEditorSheet::setSlide(qreal slide) {
    // 0 is fully off to the right and 1 fully in; paintEvent also uses it as the scrim's strength.
    m_slide = slide;
    placePanel();
    update();
}

void HostEditorSheet::placePanel() {
    // Capped at the layer's width, so a narrow window still shows the whole panel. With a 300px
    // panel and m_slide 0.5, x is width - 150 and half the panel shows.
    const int width = qMin(sheetWidth(this->width()), this->width());
    const int x = this->width() - static_cast<int>(std::lround(width * m_slide));
    m_panel->setGeometry(x, 0, width, height());
}

bool HostEditorSheet::event(QEvent* event) {
    // While the sheet is open, keys belong to it: the window's shortcuts stay quiet.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride sends the key to the focused control as an ordinary key press
        // instead of firing a shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool HostEditorSheet::eventFilter(QObject* watched, QEvent* event) {
    // A window resize reshapes the layer and the panel; the event is then passed on, never
    // consumed.
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        placePanel();
    }
    return QWidget::eventFilter(watched, event);
}

void HostEditorSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The alpha follows the slide: for an opacity of 0.4 half way in, round(255 * 0.4 * 0.5) gives
    // 51.
    painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kScrimOpacity * m_slide))));
}

void HostEditorSheet::mousePressEvent(QMouseEvent* event) {
    // A click on the dimmed window does nothing, and reaches nothing behind it.
    event->accept();
}

bool HostEditorSheet::focusNextPrevChild(bool next) {
    // Tab cycles through the sheet's own controls only.
    QList<QWidget*> chain;
    // Walks the focus chain from the panel back round to it, keeping visible, enabled controls
    // inside the panel that accept Tab.
    for (QWidget* w = m_panel->nextInFocusChain(); w && w != m_panel; w = w->nextInFocusChain()) {
        if (isInside(w, m_panel) && w->isVisibleTo(m_panel) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
        // Caps the walk at 1000 collected controls.
        if (chain.size() > 1000)
            break;
    }
    if (chain.isEmpty())
        return false;
    QWidget* current = QApplication::focusWidget();
    qsizetype index = chain.indexOf(current);
    // When the focus is outside the chain, Tab goes to the first control and Shift+Tab to the
    // last.
    if (index < 0)
        index = next ? -1 : 0;
    // Adding the size keeps the value non-negative before %: with 5 controls, going back from
    // index 0 gives (0 - 1 + 5) % 5 = 4.
    const qsizetype target = (index + (next ? 1 : -1) + chain.size()) % chain.size();
    // Returning true stops Qt from following its own focus chain, so the focus stays in the panel.
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// The sheet deletes itself after closing, so the returned pointer is valid only until then.
HostEditorSheet* openHostEditor(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                                FileDialogs& dialogs, bool animated, const KeyStore* keys) {
    auto* sheet = new HostEditorSheet(window, store, std::move(existing), dialogs, keys);
    sheet->open(animated);
    return sheet;
}

QFuture<void> showHostEditor(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                             FileDialogs& dialogs, const KeyStore* keys) {
    // The sheet is already open, so this open() only returns the future that finishes when it
    // closes.
    return openHostEditor(window, store, std::move(existing), dialogs, true, keys)->open();
}

void HostEditorSheet::popUpSavedKeys() {
    // Under the button, which is scrolled into view first: a button scrolled out of sight
    // would place the menu at the window's edge.
    if (m_scroll && m_scroll->widget()->isAncestorOf(m_savedKeysButton))
        m_scroll->ensureWidgetVisible(m_savedKeysButton, 0, kFocusMargin);
    // Placed at the button's lower-left corner, in screen coordinates; popup returns at once.
    m_savedKeysMenu->popup(m_savedKeysButton->mapToGlobal(QPoint(0, m_savedKeysButton->height())));
}

void HostEditorSheet::fillSavedKeys() {
    QMenu* menu = m_savedKeysMenu;
    // Cleared first, because this runs at build time and again before each showing.
    menu->clear();
    if (!m_keys)
        return;
    for (const KeyEntry& key : m_keys->keys()) {
        // Keys found in the user's ~/.ssh folder get a suffix so they can be told apart.
        const QString text = key.inUserSshFolder ? key.label + QStringLiteral(" · in ~/.ssh") : key.label;
        QAction* action = menu->addAction(text);
        action->setToolTip(key.privateKeyPath);
        // Closed here too: an assistive tool's press triggers the item without closing the menu.
        connect(action, &QAction::triggered, this, [this, menu, path = key.privateKeyPath] {
            menu->hide();
            // Takes the same path as a picked file: setPrivateKeyPath emits changed, and the key
            // button redraws.
            m_body->setPrivateKeyPath(path);
        });
    }
}

} // namespace corvane
