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

class SftpAutoUpload;
class SwitchButton;

// Wrapped text of at most maxLines() lines; the last one ends in an ellipsis when the
// text does not fit. Long words such as paths break anywhere rather than overflow.
class ClampedTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit ClampedTextLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    int maxLines() const { return m_maxLines; }
    // The lines as drawn at `width` (the current width when none is given).
    QStringList visibleLines(int width = -1) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
};

class AutoUploadSwitchRow : public QFrame {
    Q_OBJECT
public:
    // `autoUpload` must outlive the row or be destroyed with it.
    explicit AutoUploadSwitchRow(SftpAutoUpload& autoUpload, QWidget* parent = nullptr);

    QAbstractButton* switchButton() const;
    QString titleText() const;
    QString subtitleText() const;
    const ClampedTextLabel* subtitleLabel() const { return m_subtitle; }

protected:
    // A click anywhere on the row flips the switch.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();

    QPointer<SftpAutoUpload> m_autoUpload;
    QLabel* m_title;
    ClampedTextLabel* m_subtitle;
    SwitchButton* m_switch;
};

} // namespace corvane
