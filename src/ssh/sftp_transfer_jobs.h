#pragma once
// The operations of an SftpChannel that take more than one request: uploads and downloads
// (spread over the channel's transfer lanes when large) and folder listings, and the reading
// of the replies they and the channel share. A job keeps itself alive through the handlers
// of its requests; the channel also keeps its transfers and pumps them every round.
#include "ssh/sftp_channel.h"

#include <optional>

namespace corvane {

class SftpChannel::Job {
public:
    explicit Job(SftpChannel& channel) : m_channel(channel) {}
    virtual ~Job() = default;
    // Sends the first requests; the job may finish at once.
    virtual void start() = 0;
    // Issues what it can; called every round and after each of its replies.
    virtual void pump() = 0;
    // The channel is being destroyed: the job ends now with `failure` (unless it ended) and
    // waits for nothing more, since the thread that would deliver it may end next.
    virtual void abandon(const SftpError& failure) = 0;
    bool finished() const { return m_finished; }

protected:
    SftpChannel& m_channel;
    bool m_finished = false;
};

// Writes the local file to `handle`, which stays open (see SftpChannel::writeFile()).
std::shared_ptr<SftpChannel::Job> makeWriteJob(SftpChannel& channel, const SftpHandle& handle,
                                               const QString& localPath, SftpProgressCallback progress,
                                               SftpCallback<qint64> done);
// Writes the local file to a temporary file next to `remotePath` and renames it over it
// (see SftpChannel::upload()).
std::shared_ptr<SftpChannel::Job> makeUploadJob(SftpChannel& channel, const QString& localPath,
                                                const QByteArray& remotePath, SftpProgressCallback progress,
                                                SftpCallback<qint64> done, SftpCancelled cancelled,
                                                const SftpUploadOptions& options);
// Reads `remotePath` into the local file (see SftpChannel::download()).
std::shared_ptr<SftpChannel::Job> makeDownloadJob(SftpChannel& channel, const QByteArray& remotePath,
                                                  const QString& localPath, SftpProgressCallback progress,
                                                  SftpCallback<qint64> done, SftpCancelled cancelled,
                                                  const SftpDownloadOptions& options);
// The error of a transfer its caller cancelled.
SftpError cancelledError();
// The hidden name in the folder of `target` that an upload writes before renaming it over
// `target`: "." + the file's name + "." + its sftpTemporaryTag() + ".upload". Always the same
// for the same target, so that a later upload can continue what an interrupted one left.
QByteArray uploadTemporaryPath(const QByteArray& target);
// OPENDIR, READDIR until EOF, CLOSE; `done` gets every entry, or the first error.
void listFolder(SftpChannel& channel, const QByteArray& path, SftpCallback<QList<SftpEntry>> done);

// The error carried by a reply that should have been something else.
SftpError replyError(const SftpReply& reply);
// The usual "status OK" reply.
SftpOutcome<std::monostate> expectOk(const SftpReply& reply);
SftpOutcome<SftpHandle> expectHandle(const SftpReply& reply);

// What an operation that closed its handle reports: its own error first, then the close's,
// else `result`.
template <typename T>
SftpOutcome<T> closedOutcome(const std::optional<SftpError>& error,
                             const std::optional<SftpError>& closeError, T result) {
    if (error)
        return *error;
    if (closeError)
        return *closeError;
    return result;
}

} // namespace corvane
