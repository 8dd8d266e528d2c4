#pragma once
// Replacing one of the program's own files in one step, readable by its owner only.
#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane {

// The steps of replacing a file: writing the temporary file next to it, and renaming that
// over the old file. Tests name one to make a save fail there the way a full disk or a
// refused rename does.
enum class PrivateFileStep { write, rename };

// Writes `bytes` to a temporary file beside `path` (creating its folder 0700), flushes it
// and renames it over `path`, which ends 0600 whatever mode it had. On any failure the old
// file stays whole and StorageError says why. `failing` stages a failure of one step.
void writePrivateFile(const QString& path, const QByteArray& bytes,
                      std::optional<PrivateFileStep> failing = std::nullopt);

// Copies a file that could be read only in part to "<stem>.damaged-<time>.json" beside it
// (0600), so that replacing it loses nothing; does nothing when the file is gone. Fails with
// StorageError when the copy cannot be made.
void keepDamagedCopy(const QString& path, const QString& stem);

} // namespace corvane
