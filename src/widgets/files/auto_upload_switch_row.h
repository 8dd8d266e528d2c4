#pragma once
// The Auto Upload row of the SFTP browser's local pane: a title that says whether Auto
// Upload is on, a subtitle with the watched folder (or what turning it on will do), and a
// compact switch. It draws SftpAutoUpload and follows its changed() signal.
#include <QFrame>
#include <QPointer>
#include <QStringList>

class QAbstractButton;
class QLabel;

namespace corvane {

class ElidedLabel;
class SftpAutoUpload;
class SwitchButton;

class AutoUploadSwitchRow : public QFrame {
    Q_OBJECT
public:
    // `autoUpload` must outlive the row or be destroyed with it.
    explicit AutoUploadSwitchRow(SftpAutoUpload& autoUpload, QWidget* parent = nullptr);

    QAbstractButton* switchButton() const;
    QString titleText() const;
    QString subtitleText() const;
    const ElidedLabel* subtitleLabel() const { return m_subtitle; }

protected:
    // A click anywhere on the row flips the switch.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    QPointer<SftpAutoUpload> m_autoUpload;
    QLabel* m_title;
    ElidedLabel* m_subtitle;
    SwitchButton* m_switch;
};

} // namespace corvane
