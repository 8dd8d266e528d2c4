#pragma once
// The browser's transfers, one after another: each upload or download (a file, a selection,
// whole folders) becomes a job that waits for its turn instead of taking the footer from the
// one running. Jobs keep their state, progress (files and bytes) and speed for the queue's
// list; a queued job can be cancelled before it starts, a running one is stopped and counts
// as cancelled once its work has ended (nothing partial left, see SftpTreeTransfer).
//
// A job that failed because the connection was lost can be resumed when whoever queued it
// said how (see enqueue()): resume() puts a new job in its place.
//
// Time comes from an injected clock in microseconds, so the speed can be driven exactly.
#include "files/sftp_remote.h"
#include "files/sftp_tree_transfer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace corvane {

class SftpTransferQueue : public QObject {
    Q_OBJECT
public:
    enum class State { queued, running, done, failed, cancelled };
    enum class Direction { upload, download };

    struct Job {
        quint64 id = 0;
        QString label;
        Direction direction = Direction::upload;
        State state = State::queued;
        QString error; // why it failed
        int filesDone = 0;
        int filesTotal = 0;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        double bytesPerSecond = 0; // smoothed while it runs
        bool cancelling = false;   // asked to stop, not stopped yet
        bool resumable = false;    // failed on a lost connection, and resume() continues it
        // While its folders are still walked: the files and folders found so far.
        std::optional<int> scanned;
    };

    // What a job reports while it runs.
    struct Progress {
        int filesDone = 0;
        int filesTotal = 0;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
        std::optional<int> scanned; // see Job
    };
    using Report = std::function<void(const Progress& progress)>;
    // Starts a job's work; its future ends it: finished (done), failed (failed, with the text
    // of the error) or cancelled. Cancelling the future must stop the work.
    using Start = std::function<QFuture<void>(Report report)>;
    using Clock = std::function<qint64()>;
    // Queues the job again so that it continues where it stopped.
    using Resume = std::function<void()>;

    static constexpr qint64 kSpeedSampleUs = 250000; // speed samples at least this far apart
    static constexpr double kSmoothing = 0.3;        // weight of the newest sample

    explicit SftpTransferQueue(QObject* parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Adds a job at the end; it starts at once when nothing runs. Returns its id. `resume`,
    // when given, is offered once the job failed because the connection was lost.
    quint64 enqueue(const QString& label, Direction direction, Start start, Resume resume = {});
    // A job that moves `sources` into `targetFolder` with an SftpTreeTransfer; it fails when
    // any item had a problem, with the problems as its error (one a line). The transfer is
    // this queue's child: it goes (stopping its files) when the queue goes.
    Start treeJob(RemoteFileSystem& remote, SftpTreeTransfer::Direction direction, QStringList sources,
                  QString targetFolder, SftpTreeTransfer::AskConflict askConflict, bool keepTimes);

    // A queued job is cancelled at once; a running one is asked to stop. False when the job
    // is unknown or has ended.
    bool cancel(quint64 id);
    void cancelAll();
    // Resumes a resumable job: it leaves the list and what its `resume` queues takes its
    // place. False when the job is not resumable.
    bool resume(quint64 id);
    // Forgets the jobs that have ended.
    void clearEnded();

    QList<Job> jobs() const { return m_jobs; }
    std::optional<Job> job(quint64 id) const;
    std::optional<Job> running() const;
    int queuedCount() const;
    // The footer's line for what waits behind the running job: "3 more queued", or empty.
    QString moreQueuedText() const;
    // The list's line for a job's progress: "Scanning… 1,234 items" while its folders are
    // walked, then "3 of 10 files · 1.5 KB of 3.00 MB · 1.50 MB/s" (the parts it has).
    static QString progressText(const Job& job);

signals:
    // Any job's state or progress changed.
    void changed();
    // A job ended (done, failed or cancelled).
    void jobEnded(quint64 id);

private:
    Job* find(quint64 id);
    void startNext();
    void ended(quint64 id, const QFuture<void>& future);
    void progress(quint64 id, const Progress& progress);

    QList<Job> m_jobs;
    QHash<quint64, Start> m_starts;   // of the jobs that have not started
    QHash<quint64, Resume> m_resumes; // of the jobs that can be resumed
    quint64 m_nextId = 1;
    std::optional<quint64> m_runningId;
    QFuture<void> m_runningFuture;
    Clock m_clock;
    qint64 m_sampleAt = 0;
    qint64 m_sampleBytes = 0;
};

} // namespace corvane
