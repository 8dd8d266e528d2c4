#pragma once
// The transfer footer at the bottom of the SFTP browser: direction arrow, title and a
// "Transfers" and "Cancel" buttons, the status line, a progress bar, the byte count of the
// one transfer it shows and what waits behind it. It draws
// an SftpTransferFooter owned elsewhere; the owner calls refresh() after each change that
// should be seen. It is hidden, taking no room, while no transfer is shown.
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace corvane {

class ElidedLabel;
class SftpTransferFooter;

// A 6-px bar with rounded ends: filled to a fraction, or, with no fraction, a segment that
// sweeps across for as long as the bar is visible.
class SftpTransferProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 6;
    static constexpr int kSweepMs = 1400;

    explicit SftpTransferProgressBar(QWidget* parent = nullptr);

    // From 0 to 1, or none for an indeterminate bar.
    void setFraction(std::optional<double> fraction);
    const std::optional<double>& fraction() const { return m_fraction; }
    bool isIndeterminate() const { return !m_fraction.has_value(); }
    bool isAnimating() const;

    QSize sizeHint() const override { return {120, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAnimation();

    std::optional<double> m_fraction = 0.0;
    QVariantAnimation* m_sweep;
};

// A one-line label that ends its text with an ellipsis when it is too narrow.
class SftpTransferFooterView : public QWidget {
    Q_OBJECT
public:
    explicit SftpTransferFooterView(QWidget* parent = nullptr);

    // The footer to draw (not owned; may be null, which hides the view). Refreshes.
    void setFooter(const SftpTransferFooter* footer);
    const SftpTransferFooter* footer() const { return m_footer; }
    // Redraws from the footer's current fields; hides the view when no transfer is shown.
    void refresh();

    // The parts, for the browser's tests and accessibility.
    QLabel* arrowIcon() const { return m_arrow; }
    // "arrow_upward" for an upload, "arrow_downward" otherwise.
    const QString& arrowIconName() const { return m_arrowName; }
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* statusLabel() const { return m_status; }
    SftpTransferProgressBar* progressBar() const { return m_bar; }
    QLabel* byteLabel() const { return m_bytes; }
    // Disabled once the footer is cancelling.
    QPushButton* cancelButton() const { return m_cancel; }
    // Opens the list of every transfer.
    QPushButton* queueButton() const { return m_queue; }
    // What waits behind the shown transfer ("2 more queued"); empty hides the line.
    void setMoreQueued(const QString& text);
    QLabel* moreQueuedLabel() const { return m_moreQueued; }

signals:
    // The user pressed "Cancel".
    void cancelRequested();
    // The user pressed "Transfers".
    void queueRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const SftpTransferFooter* m_footer = nullptr;
    QLabel* m_arrow;
    QString m_arrowName;
    ElidedLabel* m_title;
    QLabel* m_status;
    SftpTransferProgressBar* m_bar;
    QLabel* m_bytes;
    QPushButton* m_cancel;
    QPushButton* m_queue;
    QLabel* m_moreQueued;
};

} // namespace corvane
