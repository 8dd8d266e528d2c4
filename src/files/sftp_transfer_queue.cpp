/*
 * Runs the browser's transfer jobs one at a time. enqueue() appends a Job and stores its Start,
 * and its Resume when one is given, under the job's id. startNext() takes the first queued job,
 * calls its Start with a report callback and watches the returned future. progress() copies each
 * report into the job and smooths its speed, and ended() turns the finished future into done,
 * failed or cancelled before starting the next job. m_runningId, m_runningFuture and the speed
 * samples belong to the one running job, so only that job can be stopped through its future.
 */
#include "files/sftp_transfer_queue.h"

#include "files/sftp_async.h"
#include "files/sftp_format.h"
#include "files/sftp_transfer_state.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <memory>

namespace corvane {

// The default clock counts microseconds from construction; the timer is held by a shared_ptr so
// that every copy of the lambda keeps it alive.
SftpTransferQueue::SftpTransferQueue(QObject* parent) : QObject(parent) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_clock = [timer] { return timer->nsecsElapsed() / 1000; };
}

// The pointer points into m_jobs and is only good until the list is next changed (append,
// removeIf).
SftpTransferQueue::Job* SftpTransferQueue::find(quint64 id) {
    for (Job& job : m_jobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

// Returns a copy, so the caller holds a snapshot that later progress does not update.
std::optional<SftpTransferQueue::Job> SftpTransferQueue::job(quint64 id) const {
    for (const Job& job : m_jobs)
        if (job.id == id)
            return job;
    return std::nullopt;
}

std::optional<SftpTransferQueue::Job> SftpTransferQueue::running() const {
    return m_runningId ? job(*m_runningId) : std::nullopt;
}

int SftpTransferQueue::queuedCount() const {
    return int(std::count_if(m_jobs.begin(), m_jobs.end(),
                             [](const Job& job) { return job.state == State::queued; }));
}

QString SftpTransferQueue::moreQueuedText() const {
    const int queued = queuedCount();
    return queued > 0 ? QStringLiteral("%1 more queued").arg(queued) : QString();
}

// A single-file job with no known total and 1536 bytes done gives only the byte count; the files
// part needs more than one file, and the speed shows only while the job runs.
QString SftpTransferQueue::progressText(const Job& job) {
    if (job.scanned)
        return sftpScanningText(*job.scanned); // the totals are not known yet
    QStringList parts;
    if (job.filesTotal > 1)
        parts << QStringLiteral("%1 of %2 files").arg(job.filesDone).arg(job.filesTotal);
    if (job.bytesTotal > 0)
        parts << QStringLiteral("%1 of %2").arg(sftpFmtBytes(job.bytesDone), sftpFmtBytes(job.bytesTotal));
    else if (job.bytesDone > 0)
        parts << sftpFmtBytes(job.bytesDone);
    if (job.state == State::running && job.bytesPerSecond > 0)
        parts << sftpFmtSpeed(job.bytesPerSecond);
    return parts.join(QStringLiteral(" · "));
}

// Ids start at 1 and only grow, so an id is not reused after clearEnded(). changed() is emitted
// with the job still queued, before startNext() may start it.
quint64 SftpTransferQueue::enqueue(const QString& label, Direction direction, Start start, Resume resume) {
    Job job;
    job.id = m_nextId++;
    job.label = label;
    job.direction = direction;
    m_jobs.append(job);
    m_starts.insert(job.id, std::move(start));
    if (resume)
        m_resumes.insert(job.id, std::move(resume));
    emit changed();
    startNext();
    return job.id;
}

void SftpTransferQueue::startNext() {
    // At most one job runs; the others wait in the order they were added.
    if (m_runningId)
        return;
    for (Job& job : m_jobs) {
        if (job.state != State::queued)
            continue;
        const quint64 id = job.id;
        job.state = State::running;
        m_runningId = id;
        // The speed samples are shared by whichever job runs, so they restart from zero bytes for
        // each job.
        m_sampleAt = m_clock();
        m_sampleBytes = 0;
        // take() removes the Start, so it is called once, and m_starts keeps only jobs that have
        // not started.
        const Start start = m_starts.take(id);
        QPointer<SftpTransferQueue> self(this);
        // The report callback is held by the job's work and may be called after the queue is gone,
        // so it checks the QPointer first.
        m_runningFuture = start([self, id](const Progress& progress) {
            if (self)
                self->progress(id, progress);
        });
        emit changed();
        // The callback carries the job's id so that ended() can tell whether the job is still the
        // running one.
        whenFinished(this, m_runningFuture, [this, id](const QFuture<void>& future) { ended(id, future); });
        return;
    }
}

void SftpTransferQueue::progress(quint64 id, const Progress& progress) {
    Job* job = find(id);
    if (job == nullptr || job->state != State::running)
        return;
    job->filesDone = progress.filesDone;
    job->filesTotal = progress.filesTotal;
    job->bytesDone = progress.bytesDone;
    job->bytesTotal = progress.bytesTotal;
    job->scanned = progress.scanned;
    const qint64 bytesDone = progress.bytesDone;
    const qint64 now = m_clock();
    // Samples are at least kSpeedSampleUs apart. For example, 500,000 bytes in 250,000 µs gives
    // 2,000,000 B/s; the first sample is taken as it is, and after that a previous 1,000,000
    // smooths to 0.3·2,000,000 + 0.7·1,000,000 = 1,300,000.
    if (now - m_sampleAt >= kSpeedSampleUs) {
        const double rate = double(bytesDone - m_sampleBytes) * 1e6 / double(now - m_sampleAt);
        job->bytesPerSecond =
            job->bytesPerSecond <= 0 ? rate : kSmoothing * rate + (1 - kSmoothing) * job->bytesPerSecond;
        m_sampleAt = now;
        m_sampleBytes = bytesDone;
    }
    emit changed();
}

void SftpTransferQueue::ended(quint64 id, const QFuture<void>& future) {
    // The running slot is freed first, so the startNext() at the end can pick the next job.
    if (m_runningId == id) {
        m_runningId.reset();
        m_runningFuture = QFuture<void>();
    }
    if (Job* job = find(id)) {
        job->cancelling = false;
        job->bytesPerSecond = 0;
        job->scanned.reset();
        // A cancelled future is checked before the outcome is read. A failure is resumable only
        // when it came from a lost connection and a Resume was given; any other end drops the
        // Resume.
        if (endedCancelled(future)) {
            job->state = State::cancelled;
        } else if (AsyncOutcome<bool> outcome = takeVoidOutcome(future); outcome.value) {
            job->state = State::done;
        } else {
            job->state = State::failed;
            job->error = outcome.error;
            job->resumable = endedByConnectionLoss(future) && m_resumes.contains(id);
        }
        if (!job->resumable)
            m_resumes.remove(id);
    }
    emit changed();
    emit jobEnded(id);
    // startNext() runs after both signals, so listeners see this job end before the next one
    // starts.
    startNext();
}

bool SftpTransferQueue::cancel(quint64 id) {
    Job* job = find(id);
    if (job == nullptr)
        return false;
    // A queued job loses its Start and so never runs.
    if (job->state == State::queued) {
        job->state = State::cancelled;
        m_starts.remove(id);
        emit changed();
        emit jobEnded(id);
        return true;
    }
    // A running job is asked once: it stays running, marked cancelling, until ended() sees the
    // cancelled future.
    if (job->state != State::running || job->cancelling)
        return false;
    job->cancelling = true;
    emit changed();
    m_runningFuture.cancel();
    return true;
}

void SftpTransferQueue::cancelAll() {
    // The queued ones first, so that none starts when the running one ends.
    QList<quint64> ids;
    for (const Job& job : std::as_const(m_jobs))
        if (job.state == State::queued)
            ids.append(job.id);
    for (quint64 id : std::as_const(ids))
        cancel(id);
    // The running job is cancelled last, so its ended() finds nothing queued to start.
    if (m_runningId)
        cancel(*m_runningId);
}

bool SftpTransferQueue::resume(quint64 id) {
    const Job* job = find(id);
    if (job == nullptr || !job->resumable || !m_resumes.contains(id))
        return false;
    // The old job leaves the list before resume() runs, so the job that resume queues takes its
    // place; the Resume is taken out of m_resumes and so runs once.
    const Resume resume = m_resumes.take(id);
    m_jobs.removeIf([id](const Job& ended) { return ended.id == id; });
    emit changed();
    resume();
    return true;
}

void SftpTransferQueue::clearEnded() {
    m_jobs.removeIf([this](const Job& job) {
        // Done, failed and cancelled jobs are dropped together with their Resume, so a forgotten
        // job cannot be resumed.
        const bool ended = job.state != State::queued && job.state != State::running;
        if (ended)
            m_resumes.remove(job.id);
        return ended;
    });
    emit changed();
}

SftpTransferQueue::Start SftpTransferQueue::treeJob(RemoteFileSystem& remote,
                                                    SftpTreeTransfer::Direction direction,
                                                    QStringList sources, QString targetFolder,
                                                    SftpTreeTransfer::AskConflict askConflict,
                                                    bool keepTimes) {
    QPointer<SftpTransferQueue> self(this);
    // `remote` is captured by reference and must outlive the job. Each call of the Start builds a
    // new transfer whose parent is the queue.
    return [self, &remote, direction, sources, targetFolder, askConflict, keepTimes](Report report) {
        auto* transfer = new SftpTreeTransfer(remote, direction, sources, targetFolder, askConflict, self);
        transfer->setKeepTimes(keepTimes);
        QObject::connect(transfer, &SftpTreeTransfer::progressChanged, transfer, [transfer, report] {
            const SftpTreeProgress now = transfer->progress();
            // The scanned count is passed only while the transfer is still walking folders.
            report(Progress{now.filesDone, now.filesTotal, now.bytesDone, now.bytesTotal,
                            now.scanning ? std::optional<int>(now.itemsFound) : std::nullopt});
        });
        // The queue sees the end once the transfer has wound down; problems make it fail.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> result = promise->future();
        // Cancelling the returned future, as cancel() does, is seen by this watcher, which asks
        // the transfer to stop; the watcher is the transfer's child and is deleted with it.
        auto* cancelWatch = new QFutureWatcher<void>(transfer);
        QObject::connect(cancelWatch, &QFutureWatcherBase::canceled, transfer,
                         [transfer] { transfer->cancel(); });
        cancelWatch->setFuture(result);
        whenFinished(transfer, transfer->start(), [transfer, promise](const QFuture<void>& done) {
            // Whatever the end, finish() is called once. A cancelled transfer cancels the
            // promise's future, and problems become one RemoteFsError with one problem a line.
            if (done.isCanceled())
                QFuture<void>(promise->future()).cancel();
            else if (!transfer->problems().isEmpty())
                promise->setException(
                    std::make_exception_ptr(RemoteFsError(transfer->problems().join(u'\n'))));
            promise->finish();
            transfer->deleteLater();
        });
        return result;
    };
}

} // namespace corvane
