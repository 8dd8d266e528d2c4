/*
 * Builds the Learn page from small helper widgets. Text is HTML-escaped and shown in word-wrapping
 * rich-text labels. A section stacks a heading over its blocks, and a bullet row pairs a marker
 * with text. A shortcut row puts key caps and "+" signs in a FlowLayout, so they wrap when the row
 * is narrow. The constructor stacks everything on one column widget and hands it to a
 * CenteredColumn, which becomes the scroll area's widget. Nothing on the page changes after
 * construction.
 */
#include "widgets/info/learn_guide_panel.h"

#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/info/info_layout.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// HexRgb drops the alpha and yields "#rrggbb", a form that Qt style sheets accept.
QString hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// Rich text is forced so that escaped HTML renders as plain characters. Word wrap gives the label
// a height-for-width, which the centred column relies on so wrapped text is never cut off.
// NoTextInteraction leaves the text unselectable.
QLabel* wrappingLabel(const QString& html, QWidget* parent = nullptr) {
    auto* label = new QLabel(html, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QString bodyHtml(const QString& text) {
    // The text is escaped before it goes in the div. Characters such as "&" or "<" in guide
    // strings then show literally instead of being read as markup.
    return QStringLiteral("<div style=\"line-height: 145%;\">") + text.toHtmlEscaped() +
           QStringLiteral("</div>");
}

QLabel* bodyLabel(const QString& text) {
    QLabel* label = wrappingLabel(bodyHtml(text));
    // The muted colour and 14px size apply to the whole label, and the transparent background lets
    // the page colour show through.
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px; background: transparent;").arg(hex(colors::muted)));
    return label;
}

QFont monoFont() {
    // Starts from the system's fixed-pitch font; the Monospace hint helps when that family lacks a
    // glyph. Pixel size, not point size, keeps key caps the same size across screens.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

namespace learn {

QWidget* section(const QString& title, std::initializer_list<QWidget*> blocks) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    // The 22px top margin separates one section from the previous one; the column's own spacing
    // adds to it.
    layout->setContentsMargins(0, 22, 0, 0);
    layout->setSpacing(10);
    // The title is escaped here because wrappingLabel renders rich text. The accessible name gets
    // the unescaped title, so "Hosts & sessions" is announced as written.
    QLabel* heading = wrappingLabel(title.toHtmlEscaped(), widget);
    heading->setStyleSheet(
        QStringLiteral("color: %1; font-size: 18px; font-weight: 700; background: transparent;")
            .arg(hex(colors::accent)));
    heading->setAccessibleName(title);
    layout->addWidget(heading);
    // addWidget reparents each block into this section, which is why the blocks can be created
    // without parents. They keep the order of the list.
    for (QWidget* block : blocks)
        layout->addWidget(block);
    return widget;
}

QWidget* para(const QString& text) {
    return bodyLabel(text);
}

QWidget* bullet(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    // The 8px left margin indents the bullet relative to paragraphs.
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(0);
    auto* marker = new QLabel(QStringLiteral("• "), row);
    marker->setStyleSheet(
        QStringLiteral("color: %1; font-size: 16px; font-weight: 700; background: transparent;")
            .arg(hex(colors::accent)));
    marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    marker->setAccessibleName(QStringLiteral("Bullet"));
    // The marker is top-aligned so it stays beside the first line when the text wraps. Stretch 1
    // gives the text all the remaining width.
    layout->addWidget(marker, 0, Qt::AlignTop);
    layout->addWidget(bodyLabel(text), 1);
    return row;
}

QWidget* kbd(const QString& keyName) {
    auto* cap = new QLabel(keyName);
    // The object name is the selector in the style sheet below, so the box rule applies to this
    // label only.
    cap->setObjectName(QStringLiteral("KeyCap"));
    cap->setFont(monoFont());
    cap->setAlignment(Qt::AlignCenter);
    cap->setAccessibleName(keyName);
    cap->setStyleSheet(QStringLiteral("QLabel#KeyCap { color: %1; background: %2; border: 1px solid %3; "
                                      "border-radius: 6px; padding: 3px 9px; }")
                           .arg(hex(colors::text), hex(colors::card), hex(colors::line)));
    return cap;
}

QWidget* shortcutRow(const QString& label, const QStringList& keys) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    // The 2:3 stretch factors split the row into the label's two fifths and the caps' three
    // fifths.
    layout->setSpacing(12);

    auto* name = new QLabel(label, row);
    name->setWordWrap(true);
    name->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px; background: transparent;").arg(hex(colors::muted)));
    // An Ignored horizontal policy keeps the label's text width from pushing the split; the
    // stretch factors alone decide it.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(name, 2, Qt::AlignVCenter);

    auto* caps = new QWidget(row);
    // Screen readers get the whole shortcut as one name, for example "Copy selection: Ctrl + Shift
    // + C".
    caps->setAccessibleName(label + QStringLiteral(": ") + keys.join(QStringLiteral(" + ")));
    auto* flow = new FlowLayout(caps, 6, 6);
    // A "+" goes before every key but the first, so three keys become five items: Ctrl, +, Shift,
    // +, C.
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (i > 0) {
            auto* plus = new QLabel(QStringLiteral("+"), caps);
            plus->setStyleSheet(
                QStringLiteral("color: %1; background: transparent;").arg(hex(colors::muted)));
            flow->addWidget(plus);
        }
        flow->addWidget(kbd(keys.at(i)));
    }
    // Ignored width lets the caps shrink to their share. Height-for-width lets the row grow taller
    // when FlowLayout wraps the caps onto another line.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    caps->setSizePolicy(policy);
    layout->addWidget(caps, 3, Qt::AlignVCenter);
    return row;
}

} // namespace learn

LearnGuidePanel::LearnGuidePanel(QWidget* parent) : QScrollArea(parent) {
    using namespace learn;
    setObjectName(QStringLiteral("LearnGuidePanel"));
    setAccessibleName(QStringLiteral("Learn Corvane"));
    // Frameless, vertical scrolling only, painted in the window colour.
    prepareInfoPageScrollArea(this);

    // The column is created without a parent; CenteredColumn reparents it and takes charge of its
    // geometry.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("LearnGuideColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* book = new QLabel(column);
    // The icon is rendered at the widget's device pixel ratio as it is when the panel is built.
    book->setPixmap(
        iconPixmap(QStringLiteral("menu_book"), QColor::fromRgba(colors::accent), 30, devicePixelRatioF()));
    book->setAccessibleName(QStringLiteral("Guide"));
    titleRow->addWidget(book, 0, Qt::AlignVCenter);
    auto* title = new QLabel(QStringLiteral("Learn Corvane"), column);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 800; background: transparent;"));
    title->setAccessibleName(title->text());
    titleRow->addWidget(title, 1, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    QLabel* intro = bodyLabel(QStringLiteral("Quick guide to SSH, SFTP, shortcuts, and the main UI."));
    layout->addWidget(intro);

    // Sections are added in reading order, top to bottom; each helper's widget is adopted by this
    // layout.
    layout->addWidget(
        section(QStringLiteral("What Corvane does"),
                {para(QStringLiteral(
                    "Corvane connects to remote servers over SSH. Each host has a Terminal tab (interactive "
                    "shell) and an SFTP tab (browse and transfer files). Your hosts and passwords/keys are "
                    "stored on this device."))}));
    layout->addWidget(section(
        QStringLiteral("Hosts & sessions"),
        {bullet(QStringLiteral("Use New host to save address, port, username, and password or SSH key.")),
         bullet(
             QStringLiteral("Open several hosts at once — each keeps its own connection when you switch.")),
         bullet(QStringLiteral("Session tabs at the top show open connections; × closes only that session.")),
         bullet(QStringLiteral(
             "The open-in-full button hides the host list so the terminal uses the full width.")),
         bullet(QStringLiteral("Long-press or right-click a host for Edit, Disconnect, or Remove.")),
         bullet(QStringLiteral(
             "Switching the left rail (Hosts, Keys, Ports, Snippets, Learn, Settings) does not "
             "drop SSH sessions."))}));
    layout->addWidget(
        section(QStringLiteral("Settings"),
                {bullet(QStringLiteral(
                    "Open Settings (bottom of the left rail) for terminal theme, host list visibility, and "
                    "version info."))}));
    layout->addWidget(section(
        QStringLiteral("Terminal — copy & paste"),
        {para(QStringLiteral(
             "Select text with the mouse, then copy. Click inside the terminal before pasting.")),
         shortcutRow(QStringLiteral("Copy selection"),
                     {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("C")}),
         shortcutRow(QStringLiteral("Copy (alternate)"), {QStringLiteral("Ctrl"), QStringLiteral("Insert")}),
         shortcutRow(QStringLiteral("Paste"),
                     {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("V")}),
         shortcutRow(QStringLiteral("Paste (alternate)"),
                     {QStringLiteral("Shift"), QStringLiteral("Insert")}),
         shortcutRow(QStringLiteral("Select all"),
                     {QStringLiteral("Ctrl"), QStringLiteral("Shift"), QStringLiteral("A")}),
         para(QStringLiteral("Ctrl with a letter alone (Ctrl+A, Ctrl+C, Ctrl+V…) goes to the program in the "
                             "terminal, as in other Linux terminals.")),
         para(QStringLiteral(
             "If a shortcut does nothing, click the terminal once so it has keyboard focus."))}));
    layout->addWidget(
        section(QStringLiteral("SFTP"),
                {bullet(QStringLiteral("Open a host, then choose the SFTP tab next to Terminal.")),
                 bullet(QStringLiteral("Browse folders, upload/download, and drag files when supported."))}));
    layout->addWidget(
        section(QStringLiteral("Look & feel"),
                {bullet(QStringLiteral(
                    "Use the palette icon in the top bar or Terminal look in the host list to change colors, "
                    "presets, and the 16-color theme."))}));
    layout->addWidget(section(
        QStringLiteral("Tips"),
        {bullet(QStringLiteral("Status on each host card shows Connecting, Connected, Ended, or Failed.")),
         bullet(
             QStringLiteral("Edit host from the long-press / right-click menu to change options like agent "
                            "forwarding or startup command."))}));

    // A 24px margin on every side around a column at most kMaxColumnWidth wide. setWidget gives
    // the body to the scroll area.
    m_body = new CenteredColumn(column, kMaxColumnWidth, 24);
    m_body->setObjectName(QStringLiteral("LearnGuideBody"));
    setWidget(m_body);
}

QWidget* LearnGuidePanel::column() const {
    // Returns the inner column, not the centred body around it.
    return m_body->column();
}

} // namespace corvane
