#pragma once
// The Settings page: the way into the terminal appearance sheet, the scroll-back length,
// the hosts-column switch, a card about the developer with two profile links, and the
// version. It keeps no state: the switch shows the home screen's flag, read anew at every
// refresh(), and the scroll-back field shows the terminal settings.
#include <QFuture>
#include <QPixmap>
#include <QScrollArea>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSpinBox;

namespace corvane {

class LinkOpener;
class TerminalSettings;

// The developer's two profile pages, kept here and nowhere else.
struct DeveloperLinks {
    static const QString& telegram();
    static const QString& facebook();
};

// Opens `address` in an external application through `opener`. When the opener cannot
// open it, notices "Could not open: " + address; when the attempt fails (or the address is
// no link), "Could not open link." Both only while `page` still exists. Never fails and
// never changes the page.
QFuture<void> launchExternalUrl(QWidget* page, const QString& address, LinkOpener& opener);

// The developer's picture from the application's image asset, clipped to a circle
// `size` logical pixels wide; a null pixmap when the image cannot be loaded.
inline constexpr const char* kDeveloperPictureAsset = ":/my image/my_image.jpg";
QPixmap loadDeveloperPicture(const QString& path, int size, qreal devicePixelRatio = 1.0);

class SettingsPanel : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaxColumnWidth = 560;
    static constexpr int kPictureSize = 120;

    // `hostsSidebarVisible` reads the home screen's flag; `setHostsSidebarVisible` sets it
    // (and stores it). `picturePath` is the picture's resource path.
    SettingsPanel(TerminalSettings& settings, std::function<bool()> hostsSidebarVisible,
                  std::function<void(bool)> setHostsSidebarVisible, LinkOpener& links,
                  QWidget* parent = nullptr,
                  const QString& picturePath = QString::fromLatin1(kDeveloperPictureAsset));

    // Reads the flag anew and shows it on the switch (the home screen calls this on every
    // redraw).
    void refresh();

    QAbstractButton* appearanceRow() const { return m_appearanceRow; }
    QAbstractButton* hostsSwitch() const { return m_hostsSwitch; }
    QPushButton* telegramButton() const { return m_telegram; }
    QPushButton* facebookButton() const { return m_facebook; }
    QSpinBox* scrollbackLinesField() const { return m_scrollbackLines; }
    // Whether the person placeholder stands in for the picture.
    bool showsPicturePlaceholder() const { return m_picturePlaceholder; }
    QWidget* column() const;

private:
    QWidget* buildDeveloperCard(const QString& picturePath);

    TerminalSettings& m_settings;
    std::function<bool()> m_hostsSidebarVisible;
    std::function<void(bool)> m_setHostsSidebarVisible;
    LinkOpener& m_links;
    QWidget* m_body = nullptr;
    QAbstractButton* m_appearanceRow = nullptr;
    QAbstractButton* m_hostsSwitch = nullptr;
    QPushButton* m_telegram = nullptr;
    QPushButton* m_facebook = nullptr;
    QSpinBox* m_scrollbackLines = nullptr;
    bool m_picturePlaceholder = false;
};

} // namespace corvane
