#pragma once
// The list of the browser's transfers: one row per job with its name, state, progress (files
// and bytes), speed and a "Cancel" button while it waits or runs, or "Resume" once the loss of
// the connection cut it off; "Cancel all" and "Clear finished" below, and the "Keep
// modification times" switch. It draws an SftpTransferQueue owned elsewhere and follows
// its changes.
#include "files/sftp_transfer_queue.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class SftpTransferProgressBar;
class SwitchButton;

class SftpTransferQueueView : public QWidget {
    Q_OBJECT
public:
    // `queue` must outlive this view. `keepTimes` is the switch's state; `setKeepTimes` is
    // called when the user flips it.
    SftpTransferQueueView(SftpTransferQueue& queue, bool keepTimes, std::function<void(bool)> setKeepTimes,
                          QWidget* parent = nullptr);

    // "Queued", "Running", "Cancelling…", "Done", "Failed: …", "Cancelled".
    static QString stateText(const SftpTransferQueue::Job& job);

    // The parts, for tests.
    QPushButton* cancelAllButton() const { return m_cancelAll; }
    // Takes the jobs that ended off the list; enabled while there is one.
    QPushButton* clearFinishedButton() const { return m_clearFinished; }
    SwitchButton* keepTimesSwitch() const { return m_keepTimes; }
    // The row of a job, named by its label; null when it has none.
    QWidget* rowOf(quint64 id) const;
    QPushButton* cancelButtonOf(quint64 id) const;
    QPushButton* resumeButtonOf(quint64 id) const;
    QLabel* stateLabelOf(quint64 id) const;

    QSize sizeHint() const override { return {460, 420}; }

private:
    struct Row {
        QWidget* widget = nullptr;
        QLabel* title = nullptr;
        QLabel* state = nullptr;
        SftpTransferProgressBar* bar = nullptr;
        QPushButton* cancel = nullptr;
        QPushButton* resume = nullptr;
    };
    void sync();
    Row makeRow(const SftpTransferQueue::Job& job);

    SftpTransferQueue& m_queue;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    QPushButton* m_cancelAll = nullptr;
    QPushButton* m_clearFinished = nullptr;
    SwitchButton* m_keepTimes = nullptr;
    QHash<quint64, Row> m_rowOf;
};

} // namespace corvane
