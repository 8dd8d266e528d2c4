#include "screens/home_screen.h"

#include "platform/preferences.h"
#include "screens/hosts_column.h"
#include "services/host_store.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/navigation_rail.h"
#include "widgets/placeholder_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

const QList<RailDestination>& railDestinations() {
    static const QList<RailDestination> destinations = {
        {QStringLiteral("Hosts"), QStringLiteral("dns_outlined"), QStringLiteral("dns_rounded")},
        {QStringLiteral("Keys"), QStringLiteral("vpn_key_outlined"), QStringLiteral("vpn_key_rounded")},
        {QStringLiteral("Ports"), QStringLiteral("alt_route_rounded"), QStringLiteral("alt_route_rounded")},
        {QStringLiteral("Snippets"), QStringLiteral("code_rounded"), QStringLiteral("code_rounded")},
        {QStringLiteral("Learn"), QStringLiteral("menu_book_outlined"), QStringLiteral("menu_book_rounded")},
        {QStringLiteral("Settings"), QStringLiteral("settings_outlined"), QStringLiteral("settings_rounded")},
        {QStringLiteral("About"), QStringLiteral("info_outline_rounded"), QStringLiteral("info_rounded")},
    };
    return destinations;
}

QWidget* solidPage(QRgb background, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    page->setPalette(palette);
    return page;
}

} // namespace

HomeScreen::HomeScreen(HostStore& hosts, Preferences& preferences, QWidget* parent)
    : QWidget(parent), m_hosts(hosts), m_preferences(preferences) {
    setObjectName(QStringLiteral("HomeScreen"));
    setAttribute(Qt::WA_StyledBackground, true);
    m_aboutFactory = [](QWidget* parentWidget) {
        return buildPlaceholderRailPage(QStringLiteral("About"), parentWidget);
    };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_rail = new NavigationRail(railDestinations(), this);
    connect(m_rail, &NavigationRail::destinationSelected, this, &HomeScreen::selectRail);
    layout->addWidget(m_rail);
    layout->addWidget(makeLine(Qt::Vertical, this));

    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(buildTopBar());

    m_pages = new QStackedWidget(column);
    m_pages->addWidget(buildHostsPage());
    m_pages->addWidget(buildPlaceholderRailPage(QStringLiteral("Keychain"), m_pages));
    m_pages->addWidget(buildPlaceholderRailPage(QStringLiteral("Port forwarding"), m_pages));
    m_pages->addWidget(buildPlaceholderRailPage(QStringLiteral("Snippets"), m_pages));
    m_pages->addWidget(buildPlaceholderRailPage(QStringLiteral("Learn"), m_pages));
    m_pages->addWidget(buildPlaceholderRailPage(QStringLiteral("Settings"), m_pages));
    // About lives in this slot only while selected; otherwise the slot is an empty page.
    m_aboutSlot = solidPage(colors::windowBackground, m_pages);
    auto* aboutLayout = new QVBoxLayout(m_aboutSlot);
    aboutLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_aboutSlot);
    columnLayout->addWidget(m_pages, 1);
    layout->addWidget(column, 1);

    connect(&m_hosts, &HostStore::changed, this, &HomeScreen::refresh);
    connect(m_hostsColumn, &HostsColumn::searchTextChanged, this, [this](const QString& text) {
        m_state.searchQuery = text;
        refresh();
    });

    // The stored flag is read before the first frame so the column never flickers.
    loadHostsSidebarPref();
}

QWidget* HomeScreen::buildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("TopBar"));
    bar->setFixedHeight(52);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(QStringLiteral("QWidget#TopBar { background: %1; border-bottom: 1px solid %2; }")
                           .arg(QColor::fromRgba(colors::surface).name(), QColor::fromRgba(colors::line).name()));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 0, 12, 1);
    layout->setSpacing(8);

    m_sidebarToggle = new QToolButton(bar);
    m_sidebarToggle->setIconSize(QSize(22, 22));
    m_sidebarToggle->setCursor(Qt::PointingHandCursor);
    connect(m_sidebarToggle, &QToolButton::clicked, this,
            [this] { setHostsSidebarVisible(!m_state.hostsSidebarVisible); });
    layout->addWidget(m_sidebarToggle);

    auto* title = new QLabel(QStringLiteral("Corvane"), bar);
    title->setObjectName(QStringLiteral("TopBarTitle"));
    QFont font = title->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    layout->addWidget(title);
    layout->addStretch(1);
    return bar;
}

QWidget* HomeScreen::buildHostsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_hostsColumn = new HostsColumn(page);
    m_hostsColumnLine = makeLine(Qt::Vertical, page);
    layout->addWidget(m_hostsColumn);
    layout->addWidget(m_hostsColumnLine);
    layout->addWidget(buildMainStage(), 1);
    return page;
}

QWidget* HomeScreen::buildMainStage() {
    auto* stage = solidPage(colors::stageBackground, this);
    stage->setObjectName(QStringLiteral("MainStage"));
    auto* layout = new QVBoxLayout(stage);
    layout->addStretch(1);
    auto* iconLabel = new QLabel(stage);
    iconLabel->setPixmap(iconPixmap(QStringLiteral("terminal_rounded"), QColor::fromRgba(colors::stageIcon), 56,
                                    devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(iconLabel);
    layout->addSpacing(12);
    auto* title = new QLabel(QStringLiteral("Select a host to open a session"), stage);
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: %1;")
                             .arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(title);
    layout->addSpacing(4);
    auto* note = new QLabel(QStringLiteral("Sessions stay open when you switch hosts."), stage);
    note->setAlignment(Qt::AlignHCenter);
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(QColor::fromRgba(colors::placeholderIcon).name()));
    layout->addWidget(note);
    layout->addStretch(1);
    return stage;
}

void HomeScreen::selectRail(int index) {
    m_state.selectRail(index);
    refresh();
}

void HomeScreen::setHostsSidebarVisible(bool visible) {
    m_state.hostsSidebarVisible = visible;
    refresh();
    // A failed write is ignored: the column stays as set for this run.
    m_preferences.writeBool(QString::fromLatin1(kSidebarPrefKey), visible);
}

void HomeScreen::loadHostsSidebarPref() {
    m_state.hostsSidebarVisible = m_preferences.readBool(QString::fromLatin1(kSidebarPrefKey)).value_or(true);
    refresh();
}

void HomeScreen::setAboutPageFactory(PageFactory factory) {
    m_aboutFactory = std::move(factory);
    if (m_aboutPanel) {
        delete m_aboutPanel;
        syncAboutPage();
    }
}

QWidget* HomeScreen::page(int index) const {
    return m_pages->widget(index);
}

void HomeScreen::syncAboutPage() {
    const bool aboutSelected = m_state.selectedRailIndex == HomeScreenState::kAboutRailIndex;
    if (aboutSelected && !m_aboutPanel) {
        m_aboutPanel = m_aboutFactory(m_aboutSlot);
        m_aboutSlot->layout()->addWidget(m_aboutPanel);
    } else if (!aboutSelected && m_aboutPanel) {
        delete m_aboutPanel; // leaving About discards its state; the next visit starts afresh
    }
}

void HomeScreen::refresh() {
    const QList<HostProfile> hosts = m_hosts.hosts();
    m_hostsColumn->setSearchText(m_state.searchQuery);
    m_hostsColumn->setHosts(m_state.filteredHosts(hosts), hosts.isEmpty());

    const bool onHosts = m_state.selectedRailIndex == HomeScreenState::kHostsRailIndex;
    m_hostsColumn->setVisible(m_state.hostsSidebarVisible);
    m_hostsColumnLine->setVisible(m_state.hostsSidebarVisible);

    m_sidebarToggle->setVisible(onHosts);
    const QString toggleIcon = m_state.hostsSidebarVisible ? QStringLiteral("open_in_full_rounded")
                                                           : QStringLiteral("view_sidebar_rounded");
    const QString toggleTip = m_state.hostsSidebarVisible ? QStringLiteral("Hide host list (full-width terminal)")
                                                          : QStringLiteral("Show host list");
    m_sidebarToggle->setIcon(icon(toggleIcon, QColor::fromRgba(colors::muted), 22));
    m_sidebarToggle->setToolTip(toggleTip);
    m_sidebarToggle->setAccessibleName(toggleTip);

    m_rail->setSelectedIndex(m_state.selectedRailIndex);
    syncAboutPage();
    m_pages->setCurrentIndex(m_state.selectedRailIndex);
    emit stateChanged();
}

} // namespace corvane
