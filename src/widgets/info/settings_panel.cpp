/*
 * Builds the Settings page as a column of cards: terminal appearance, scroll-back length, host
 * list visibility, a developer card with two link buttons, and version information. It also
 * implements link opening and circular picture loading. The scroll-back spin box writes to the
 * shared TerminalSettings and reloads from it on every change, with its own signals blocked. The
 * host list switch goes through two callbacks supplied by the owner. refresh re-reads the switch's
 * state through the getter, so the switch shows what the owner actually holds. Link buttons call
 * launchExternalUrl, which reports failures in a NoticeBar only while the page still exists.
 */
#include "widgets/info/settings_panel.h"

#include "platform/ui/link_opener.h"
#include "services/terminal_settings.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/appearance/terminal_appearance_sheet.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/switch_button.h"
#include "widgets/info/info_layout.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

namespace {

// HexRgb drops the alpha and yields "#rrggbb" for use in style sheets.
QString hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// Plain text keeps strings from being read as HTML. The given style is followed directly by "
// background: transparent;", so it must end in a semicolon; for example, "font-size: 15px;
// font-weight: 700;" then becomes a valid rule.
QLabel* textLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

// parent must not be null, because the device pixel ratio is read from it. Mouse transparency lets
// clicks on the icon reach the row underneath.
QLabel* iconLabel(const QString& name, QRgb color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(iconPixmap(name, QColor::fromRgba(color), size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("Card")); // the theme draws cards by this name
    return frame;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = textLabel(
        text, QStringLiteral("color: %1; font-size: 15px; font-weight: 700;").arg(hex(colors::accent)),
        parent);
    // The 18px top margin sets each group apart from the card above it.
    label->setContentsMargins(4, 18, 0, 2);
    return label;
}

// A text block of a row: title over a wrapping muted subtitle. Clicks go to the row.
QVBoxLayout* titleBlock(const QString& title, const QString& subtitle, QWidget* parent) {
    // Returns a layout for the caller to add. The labels are already parented to parent, and mouse
    // transparency leaves the whole row clickable.
    auto* block = new QVBoxLayout;
    block->setSpacing(2);
    QLabel* titleLabel = textLabel(title, QStringLiteral("font-size: 15px; font-weight: 600;"), parent);
    QLabel* subtitleLabel =
        textLabel(subtitle, QStringLiteral("color: %1; font-size: 13px;").arg(hex(colors::muted)), parent);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    block->addWidget(titleLabel);
    block->addWidget(subtitleLabel);
    return block;
}

// A full-width clickable row inside a card, with a hover tint.
class CardRow : public QAbstractButton {
public:
    // A plain QAbstractButton paints nothing itself, so this class draws only the tint.
    // StrongFocus lets Tab reach the row. WA_Hover makes entering and leaving the row repaint it,
    // which the tint needs.
    explicit CardRow(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Sizes come entirely from the row's layout, margins included. Without a layout the hint is
    // invalid and heightForWidth returns -1, meaning no height-for-width.
    QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->totalMinimumSize() : QSize(); }
    bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return layout() ? layout()->totalHeightForWidth(width) : -1;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A row that is neither hovered nor focused paints nothing, so the card shows through.
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        // A white wash, inset 1px with radius 10: alpha 14 on hover and 10 when only focused. The
        // row's child labels paint over it.
        painter.fillPath(path, QColor(255, 255, 255, underMouse() ? 14 : 10));
    }
};

// A row that flips its switch when clicked anywhere.
class SwitchRowFrame : public QWidget {
public:
    // The toggle is not owned here; it is a child of this frame.
    SwitchRowFrame(QAbstractButton* toggle, QWidget* parent) : QWidget(parent), m_toggle(toggle) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Fires on release only, and only when the release is inside the row, so pressing and then
        // dragging off the row does nothing. Clicks on the switch itself go to the switch.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_toggle->click();
    }

private:
    QAbstractButton* m_toggle;
};

// The social network's mark, drawn here: a rounded square with a lower-case "f" cut out.
QIcon facebookMark(const QColor& color, qreal devicePixelRatio) {
    // Drawn at device pixels for 18 logical pixels, so the mark stays sharp on scaled screens.
    constexpr int size = 18;
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(1, 1, size - 2, size - 2), 4, 4);
    painter.fillPath(square, color);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    QPainterPath letter;
    letter.addText(QPointF(0, 0), font, QStringLiteral("f"));
    const QRectF bounds = letter.boundingRect();
    // Moves the letter so its right edge lands 3.5px in from the right side and its bottom 0.5px
    // past the pixmap's bottom edge, whatever the font's metrics.
    letter.translate(size - 3.5 - bounds.right(), size + 0.5 - bounds.bottom());
    // In clear mode, filling erases the letter's shape from the square, leaving a transparent "f"
    // cut out of the filled square.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(letter, Qt::transparent);
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap);
    return icon;
}

// A dark circle with a thin border and a large person icon, for a missing picture.
QLabel* picturePlaceholder(int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal dpr = parent->devicePixelRatioF();
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(colors::line), 1));
    painter.setBrush(QColor::fromRgba(colors::windowBackground));
    // The circle is inset half a pixel so the 1px pen stays inside the pixmap.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    // The icon is three fifths of the circle and centred. For example, a size of 100 gives a 60px
    // icon at offset 20.
    const int iconSize = size * 3 / 5;
    painter.drawPixmap(QPoint((size - iconSize) / 2, (size - iconSize) / 2),
                       iconPixmap(QStringLiteral("person"), QColor::fromRgba(colors::muted), iconSize, dpr));
    painter.end();
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
    return label;
}

} // namespace

const QString& DeveloperLinks::telegram() {
    // A function-local static, so the returned reference stays valid for callers.
    static const QString address = QStringLiteral("https://t.me/veshko");
    return address;
}

const QString& DeveloperLinks::facebook() {
    static const QString address = QStringLiteral("https://www.facebook.com/veshko");
    return address;
}

QFuture<void> launchExternalUrl(QWidget* page, const QString& address, LinkOpener& opener) {
    QPointer<QWidget> guard(page);
    // The QPointer turns null if the page is destroyed, so late failures are dropped instead of
    // being shown on a deleted widget.
    const auto failed = [guard] {
        if (guard)
            NoticeBar::notify(guard, QStringLiteral("Could not open link."));
    };
    const QUrl url(address, QUrl::StrictMode);
    // Strict parsing plus a required scheme rejects, for example, a bare host name with no
    // "https:".
    if (!url.isValid() || url.scheme().isEmpty()) {
        failed();
        return QtFuture::makeReadyFuture();
    }
    QFuture<bool> answer;
    try {
        // An exception from the opener is reported like an invalid address. The early returns give
        // callers a finished future either way.
        answer = opener.open(url);
    } catch (...) {
        failed();
        return QtFuture::makeReadyFuture();
    }
    // Answers are handled on the UI thread, and only while the page exists.
    QObject* ui = QCoreApplication::instance();
    // The continuation reports a plain "not opened" answer along with the address. onFailed covers
    // a future that ends in an exception, using the general message.
    return answer
        .then(ui,
              [guard, address](bool opened) {
                  if (!opened && guard)
                      NoticeBar::notify(guard, QStringLiteral("Could not open: ") + address);
              })
        .onFailed(ui, failed);
}

QPixmap loadDeveloperPicture(const QString& path, int size, qreal devicePixelRatio) {
    const QPixmap source(path);
    // An unreadable or missing file gives a null pixmap; the caller then shows the placeholder.
    if (source.isNull())
        return {};
    const QSize pixels = QSize(size, size) * devicePixelRatio;
    // Expanding covers the whole square, and the excess is cropped by centring. For example, a
    // 200×100 source scaled to 96×96 becomes 192×96 and is drawn at x = -48.
    const QPixmap scaled = source.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPixmap circle(pixels);
    circle.fill(Qt::transparent);
    QPainter painter(&circle);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addEllipse(QRectF(QPointF(0, 0), pixels));
    painter.setClipPath(clip);
    painter.drawPixmap((pixels.width() - scaled.width()) / 2, (pixels.height() - scaled.height()) / 2,
                       scaled);
    painter.end();
    // Painting happens in device pixels; setting the ratio afterwards makes the label show the
    // circle at its logical size.
    circle.setDevicePixelRatio(devicePixelRatio);
    return circle;
}

SettingsPanel::SettingsPanel(TerminalSettings& settings, std::function<bool()> hostsSidebarVisible,
                             std::function<void(bool)> setHostsSidebarVisible, LinkOpener& links,
                             QWidget* parent, const QString& picturePath)
    : QScrollArea(parent), m_settings(settings), m_hostsSidebarVisible(std::move(hostsSidebarVisible)),
      m_setHostsSidebarVisible(std::move(setHostsSidebarVisible)), m_links(links) {
    setObjectName(QStringLiteral("SettingsPanel"));
    setAccessibleName(QStringLiteral("Settings"));
    // Frameless, vertical scrolling only, painted in the window colour.
    prepareInfoPageScrollArea(this);

    // The column is built without a parent; CenteredColumn reparents it at the end.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("SettingsColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Title row.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(iconLabel(QStringLiteral("settings_rounded"), colors::accent, 30, column), 0,
                        Qt::AlignVCenter);
    titleRow->addWidget(
        textLabel(QStringLiteral("Settings"), QStringLiteral("font-size: 26px; font-weight: 800;"), column),
        1, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    // Appearance.
    layout->addWidget(heading(QStringLiteral("Appearance"), column));
    QFrame* appearanceCard = card(column);
    auto* appearanceLayout = new QVBoxLayout(appearanceCard);
    appearanceLayout->setContentsMargins(6, 6, 6, 6);
    auto* row = new CardRow(appearanceCard);
    const QString rowTitle = QStringLiteral("Terminal colors & theme");
    const QString rowSubtitle = QStringLiteral("Presets, custom colors, and the 16 ANSI slots.");
    row->setAccessibleName(rowTitle);
    row->setAccessibleDescription(rowSubtitle);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(12, 10, 8, 10);
    rowLayout->setSpacing(14);
    rowLayout->addWidget(iconLabel(QStringLiteral("palette"), colors::accent, 24, row), 0, Qt::AlignVCenter);
    rowLayout->addLayout(titleBlock(rowTitle, rowSubtitle, row), 1);
    rowLayout->addWidget(iconLabel(QStringLiteral("chevron_right"), colors::muted, 24, row), 0,
                         Qt::AlignVCenter);
    connect(row, &QAbstractButton::clicked, this,
            [this] { showTerminalAppearanceSheet(window(), m_settings); });
    m_appearanceRow = row;
    appearanceLayout->addWidget(row);
    layout->addWidget(appearanceCard);

    // Terminal.
    layout->addWidget(heading(QStringLiteral("Terminal"), column));
    QFrame* terminalCard = card(column);
    auto* terminalCardLayout = new QHBoxLayout(terminalCard);
    terminalCardLayout->setContentsMargins(18, 10, 12, 10);
    terminalCardLayout->setSpacing(14);
    const QString scrollbackTitle = QStringLiteral("Scroll-back lines");
    const QString scrollbackSubtitle =
        QStringLiteral("Lines of output each terminal keeps above its screen, up to 100,000.");
    m_scrollbackLines = new QSpinBox(terminalCard);
    // The spin box clamps typed values to this range, so the setter never sees a negative count or
    // one above the maximum.
    m_scrollbackLines->setRange(0, TerminalSettings::kMaxScrollbackLines);
    m_scrollbackLines->setSingleStep(1000);
    m_scrollbackLines->setGroupSeparatorShown(true);
    m_scrollbackLines->setKeyboardTracking(false); // applied when typing ends, not per digit
    m_scrollbackLines->setAccessibleName(scrollbackTitle);
    m_scrollbackLines->setAccessibleDescription(scrollbackSubtitle);
    m_scrollbackLines->setValue(m_settings.scrollbackLines());
    terminalCardLayout->addLayout(titleBlock(scrollbackTitle, scrollbackSubtitle, terminalCard), 1);
    terminalCardLayout->addWidget(m_scrollbackLines, 0, Qt::AlignVCenter);
    // The setter's result is discarded. Whatever the settings keep is written back by the changed
    // handler below.
    connect(m_scrollbackLines, &QSpinBox::valueChanged, this,
            [this](int lines) { static_cast<void>(m_settings.setScrollbackLines(lines)); });
    // This also follows changes made elsewhere. Blocking signals stops the reloaded value from
    // re-entering the setter.
    connect(&m_settings, &TerminalSettings::changed, this, [this] {
        const QSignalBlocker blocker(m_scrollbackLines);
        m_scrollbackLines->setValue(m_settings.scrollbackLines());
    });
    layout->addWidget(terminalCard);

    // Layout.
    layout->addWidget(heading(QStringLiteral("Layout"), column));
    QFrame* layoutCard = card(column);
    auto* layoutCardLayout = new QVBoxLayout(layoutCard);
    layoutCardLayout->setContentsMargins(6, 6, 6, 6);
    auto* toggle = new SwitchButton(layoutCard);
    auto* switchRow = new SwitchRowFrame(toggle, layoutCard);
    // The switch is created first because the frame needs it at construction; it is then moved
    // into the frame so it sits in the row.
    toggle->setParent(switchRow);
    const QString switchTitle = QStringLiteral("Show host list panel");
    const QString switchSubtitle =
        QStringLiteral("Show the saved hosts column next to the terminal on the Hosts page. "
                       "You can also toggle this from the top bar on Hosts.");
    toggle->setAccessibleName(switchTitle);
    toggle->setAccessibleDescription(switchSubtitle);
    auto* switchLayout = new QHBoxLayout(switchRow);
    switchLayout->setContentsMargins(12, 10, 12, 10);
    switchLayout->setSpacing(14);
    switchLayout->addWidget(iconLabel(QStringLiteral("view_sidebar"), colors::accent, 24, switchRow), 0,
                            Qt::AlignVCenter);
    switchLayout->addLayout(titleBlock(switchTitle, switchSubtitle, switchRow), 1);
    switchLayout->addWidget(toggle, 0, Qt::AlignVCenter);
    // Toggled, not clicked: an assistive tool's toggle action flips the switch without a click.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        // Either callback may be empty. With no setter, the switch only changes its own look. With
        // no getter, refresh leaves it as the user set it.
        if (m_setHostsSidebarVisible)
            m_setHostsSidebarVisible(on);
        refresh(); // the switch always shows the flag as the home screen holds it
    });
    m_hostsSwitch = toggle;
    layoutCardLayout->addWidget(switchRow);
    layout->addWidget(layoutCard);

    // Meet the developer.
    layout->addWidget(heading(QStringLiteral("Meet the developer"), column));
    // The card is parented to the panel here; adding it to the layout moves it into the column.
    layout->addWidget(buildDeveloperCard(picturePath));

    // About.
    layout->addWidget(heading(QStringLiteral("About"), column));
    QFrame* aboutCard = card(column);
    auto* aboutLayout = new QVBoxLayout(aboutCard);
    aboutLayout->setContentsMargins(20, 18, 20, 18);
    aboutLayout->setSpacing(6);
    aboutLayout->addWidget(textLabel(QStringLiteral("Corvane"),
                                     QStringLiteral("font-size: 22px; font-weight: 700;"), aboutCard));
    aboutLayout->addWidget(textLabel(QStringLiteral("SSH terminal and SFTP client for Linux."),
                                     QStringLiteral("color: %1;").arg(hex(colors::muted)), aboutCard));
    QLabel* version =
        textLabel(QStringLiteral("Version 1.0.0"),
                  QStringLiteral("color: %1; font-size: 12px;").arg(hex(colors::railUnselected)), aboutCard);
    // The version line uses the system fixed-pitch font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setStyleHint(QFont::Monospace);
    version->setFont(mono);
    aboutLayout->addWidget(version);
    layout->addWidget(aboutCard);

    auto* body = new CenteredColumn(column, kMaxColumnWidth, 24);
    body->setObjectName(QStringLiteral("SettingsBody"));
    m_body = body;
    setWidget(body);
    // Sets the switch's initial state with its signals blocked, so building the page never calls
    // the setter. m_hostsSwitch is already assigned by this point.
    refresh();
}

QWidget* SettingsPanel::buildDeveloperCard(const QString& picturePath) {
    QFrame* developer = card(this);
    auto* layout = new QVBoxLayout(developer);
    layout->setContentsMargins(20, 22, 20, 22);
    layout->setSpacing(6);

    const QPixmap picture = loadDeveloperPicture(picturePath, kPictureSize, devicePixelRatioF());
    // Records whether the placeholder is used instead of a loaded picture.
    m_picturePlaceholder = picture.isNull();
    QLabel* pictureLabel = nullptr;
    if (m_picturePlaceholder) {
        pictureLabel = picturePlaceholder(kPictureSize, developer);
    } else {
        pictureLabel = new QLabel(developer);
        pictureLabel->setPixmap(picture);
        pictureLabel->setFixedSize(kPictureSize, kPictureSize);
    }
    pictureLabel->setObjectName(QStringLiteral("DeveloperPicture"));
    pictureLabel->setAccessibleName(QStringLiteral("Picture of Veshko"));
    layout->addWidget(pictureLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    QLabel* name =
        textLabel(QStringLiteral("Veshko"), QStringLiteral("font-size: 22px; font-weight: 700;"), developer);
    name->setAlignment(Qt::AlignHCenter);
    layout->addWidget(name);
    QLabel* role = textLabel(QStringLiteral("Full-stack developer"),
                             QStringLiteral("color: %1;").arg(hex(colors::muted)), developer);
    role->setAlignment(Qt::AlignHCenter);
    layout->addWidget(role);
    layout->addSpacing(10);

    auto* buttons = new QWidget(developer);
    // Spacing is 10 both ways, with centred lines, so the buttons sit side by side and stack,
    // still centred, when the card is narrow.
    auto* flow = new FlowLayout(buttons, 10, 10, true);
    m_telegram = new QPushButton(icon(QStringLiteral("send"), QColor::fromRgba(colors::onAccent), 18),
                                 QStringLiteral("Telegram"), buttons);
    m_telegram->setProperty("variant", QStringLiteral("filled"));
    m_telegram->setAccessibleName(QStringLiteral("Telegram"));
    m_telegram->setCursor(Qt::PointingHandCursor);
    m_facebook = new QPushButton(facebookMark(QColor::fromRgba(colors::muted), devicePixelRatioF()),
                                 QStringLiteral("Facebook"), buttons);
    m_facebook->setProperty("variant", QStringLiteral("outlined"));
    m_facebook->setAccessibleName(QStringLiteral("Facebook"));
    m_facebook->setCursor(Qt::PointingHandCursor);
    // 18px matches the size the mark is drawn at.
    for (QPushButton* button : {m_telegram, m_facebook})
        button->setIconSize(QSize(18, 18));
    flow->addWidget(m_telegram);
    flow->addWidget(m_facebook);
    // Height-for-width lets the card grow when the buttons wrap onto a second line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    buttons->setSizePolicy(policy);
    // The returned future is not kept; failures are reported inside launchExternalUrl.
    connect(m_telegram, &QPushButton::clicked, this,
            [this] { launchExternalUrl(this, DeveloperLinks::telegram(), m_links); });
    connect(m_facebook, &QPushButton::clicked, this,
            [this] { launchExternalUrl(this, DeveloperLinks::facebook(), m_links); });
    layout->addWidget(buttons);
    return developer;
}

void SettingsPanel::refresh() {
    // Without a getter there is nothing to read, so the switch keeps its current state.
    if (!m_hostsSidebarVisible)
        return;
    // Blocking stops setChecked from emitting toggled, which would call the setter and then
    // refresh again.
    const QSignalBlocker blocker(m_hostsSwitch);
    m_hostsSwitch->setChecked(m_hostsSidebarVisible());
    m_hostsSwitch->update();
}

QWidget* SettingsPanel::column() const {
    // m_body only ever holds the CenteredColumn made in the constructor, so the cast matches.
    return static_cast<CenteredColumn*>(m_body)->column();
}

} // namespace corvane
