#pragma once
// Transfer bookkeeping of the SFTP browser without pixels: what is at an upload's
// target, which remote names may become local file names, the notice texts, and the
// one-transfer progress footer with its sampled, smoothed speed and redraw throttle.
#include "files/sftp_remote.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane {

enum class SftpRemoteConflict { none, file, directory };

// The conflict at an upload's target from the answer of stat: a folder, a file, or none
// when stat failed (nothing there, or it cannot be examined).
SftpRemoteConflict remoteConflictOf(const std::optional<SftpAttributes>& statResult);

// Whether a name from the server may be joined into a local folder path: not empty, not
// "." or "..", and without "/", "\" or NUL. Anything else could write outside the folder.
bool isSafeRemoteName(const QString& name);

// Notice texts.
QString sftpUnsafeNameNotice(const QString& name);
QString sftpUploadFolderConflictNotice(const QString& displayName, bool userInitiated,
                                       const QString& remoteFilePath);
QString sftpDownloadFolderConflictNotice(const QString& name);
QString sftpReplaceRemoteText(const QString& name);
QString sftpReplaceLocalText(const QString& name);

// What the user chose for a transfer whose target still has the temporary file of an earlier
// try that was interrupted.
enum class SftpResumeAnswer { resume, startOver, cancel };
// Whether the temporary file an earlier try left, `partialSize` bytes long, can be continued
// into a copy of a source of `sourceSize` bytes: it holds something, and no more than the
// source (a larger one is no beginning of it). Unknown sizes mean no.
bool sftpCanResume(std::optional<qint64> partialSize, std::optional<qint64> sourceSize);
// The question's text: "notes.txt was partly uploaded before. Resume where it stopped?"
QString sftpResumeText(const QString& name, bool upload, qint64 partialSize,
                       std::optional<qint64> sourceSize);
// The failure notice of a transfer: "Download failed: <error>", and when it can be resumed,
// where that is offered.
QString sftpTransferFailedNotice(bool upload, const QString& error, bool resumable);

// The count of a transfer still walking its folders: "Scanning… 1 item", "Scanning… 1,234 items".
QString sftpScanningText(int itemsFound);

// The footer's fields and their updates. Time comes from an injected clock in
// microseconds (monotonic), so the sampling can be driven exactly.
class SftpTransferFooter {
public:
    using Clock = std::function<qint64()>;
    static constexpr qint64 kSampleMinUs = 40000;  // speed samples at least 40 ms apart
    static constexpr qint64 kRepaintMinUs = 90000; // at most one redraw per 90 ms
    static constexpr double kSmoothing = 0.18;     // weight of the newest sample

    explicit SftpTransferFooter(Clock clock = {});

    // Takes the footer over for a new transfer and returns its identity.
    quint64 xferBegin(const QString& label, const QString& name, std::optional<qint64> total);
    // A progress report of transfer `id`; dropped unless that transfer owns the footer.
    // `scanned`: the items found so far while its folders are still walked.
    // True when the footer should be redrawn now.
    bool xferProgress(quint64 id, qint64 done, std::optional<qint64> total,
                      std::optional<int> scanned = std::nullopt);
    // The end of a tracked transfer: the footer is hidden, whichever transfer shows it.
    void xferClear();
    // The user asked to cancel the transfer shown; it stays shown until it has ended.
    void xferCancelling() { m_cancelling = shown(); }
    bool cancelling() const { return m_cancelling; }

    bool shown() const { return m_xferLabel.has_value() && m_xferName.has_value(); }
    quint64 owner() const { return m_owner; }

    const std::optional<QString>& xferLabel() const { return m_xferLabel; }
    const std::optional<QString>& xferName() const { return m_xferName; }
    qint64 xferDone() const { return m_xferDone; }
    const std::optional<qint64>& xferTotal() const { return m_xferTotal; }
    double xferSpeed() const { return m_xferSpeed; }
    const std::optional<qint64>& xferSampleAt() const { return m_xferSampleAt; }
    const std::optional<qint64>& xferSampleBytes() const { return m_xferSampleBytes; }
    const std::optional<qint64>& xferPaintAt() const { return m_xferPaintAt; }
    const std::optional<int>& xferScanned() const { return m_xferScanned; }

    // "Uploading notes.txt"; the arrow points up for uploads.
    QString titleLine() const;
    bool isUpload() const;
    // "1.50 MB/s · 3.20 MB remaining · ~2s left" or "0 B/s · 0 B transferred"; while the
    // folders are walked, their count: "Scanning… 1,234 items".
    QString statusLine() const;
    // "1.5 KB / 3.00 MB" or "1.5 KB".
    QString byteLine() const;
    // The bar's fill from 0 to 1, or none for an indeterminate bar (also while scanning).
    std::optional<double> barFraction() const;

private:
    qint64 now() const;

    Clock m_clock;
    quint64 m_owner = 0;
    quint64 m_lastId = 0;
    std::optional<QString> m_xferLabel;
    std::optional<QString> m_xferName;
    qint64 m_xferDone = 0;
    std::optional<qint64> m_xferTotal;
    double m_xferSpeed = 0;
    std::optional<qint64> m_xferSampleAt;
    std::optional<qint64> m_xferSampleBytes;
    std::optional<qint64> m_xferPaintAt;
    std::optional<int> m_xferScanned;
    bool m_cancelling = false;
};

} // namespace corvane
