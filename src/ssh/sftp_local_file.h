#pragma once
// The local file of a transfer, read and written on a thread of its own so that a slow disk
// (or a pipe nobody writes yet) never holds up the connection's worker thread and the shell
// on it. Operations run one after another in the order they were asked; each completion is
// called back on the thread that created the object, never after the object is gone.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

namespace corvane {

class SftpLocalFile {
public:
    explicit SftpLocalFile(const QString& path);
    // Closes the file on its own thread once what was asked has run.
    ~SftpLocalFile();
    SftpLocalFile(const SftpLocalFile&) = delete;
    SftpLocalFile& operator=(const SftpLocalFile&) = delete;

    // `error` is empty on success; `size` is the file's size once opened.
    void open(QIODevice::OpenMode mode, std::function<void(const QString& error, qint64 size)> done);

    // How a download opens the file it writes. Neither ever writes through a symbolic link.
    enum class WriteMode {
        // Whatever is at the path (a file, a link) is removed, then the file is made anew
        // (exclusively, so something planted in between makes it fail instead).
        replace,
        // The file there is continued, when it is a regular file of this user that no other
        // account can write and that has no other name; anything else fails.
        continueOwn,
    };
    // Opens the file for writing at its end; `size` is its size once opened.
    void openForWriting(WriteMode mode, std::function<void(const QString& error, qint64 size)> done);
    // Reads up to `length` bytes into `buffer` from index `at` on: at the current position
    // (`offset` < 0, moving it) or at `offset` (the position stays). `got` is 0 at the end and
    // -1 on an error.
    void read(QByteArray buffer, qsizetype at, qint64 length, qint64 offset,
              std::function<void(QByteArray buffer, qint64 got, const QString& error)> done);
    // Moves the current position to `position`.
    void seek(qint64 position, std::function<void(const QString& error)> done);
    // Cuts or extends the file to `size` bytes.
    void resize(qint64 size, std::function<void(const QString& error)> done);
    // Appends `data` at the current position.
    void write(QByteArray data, std::function<void(const QString& error)> done);
    // Flushes and closes; `done` gets the error of the flush.
    void close(std::function<void(const QString& error)> done);
    // No completion is called from now on, also of what was asked before; those already
    // posted are dropped now. For an owner whose thread may end before it would get them
    // (their closures would otherwise keep it alive in the ended thread's event queue).
    // Call on the creating thread.
    void abandon();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Why the open file `fd` is not a file this user may continue writing (a regular file of this
// user, not writable by group or others, with one name); empty when it is.
QString sftpForeignFileReason(int fd);

} // namespace corvane
