#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tessiv::platform {

// Whole-file reads and durable replacements of small files.
class AtomicFile {
public:
    enum class Links { refuse, follow };

    // Reads a regular file of at most maxBytes without ever blocking on the
    // open: a FIFO, device or directory is refused (EINVAL), a larger file
    // too (EFBIG). A symbolic link in its place is refused (ELOOP) unless
    // links are followed. Nothing (errno in status) on failure.
    static std::optional<QByteArray> read(const QString& path, qint64 maxBytes, int& status,
                                          Links links = Links::refuse);

    // Replaces directory/name with bytes so that a reader sees the old or the
    // new file and a power loss cannot undo the rename: a temporary file in
    // the same folder is written and synced, renamed over the name, and the
    // folder is synced. An existing file's permissions carry over; a new file
    // gets newFileMode. False (errno in status) leaves the old file untouched.
    static bool replace(const QString& directory, const QString& name, const QByteArray& bytes, int& status,
                        unsigned newFileMode = 0600);

    // Removes the temporary files that replacements of directory/name left
    // when their process died before the rename ("name.<hex>.tmp", regular
    // files only). Call it only while holding what keeps other writers of
    // the name out.
    static void removeStaleTemporaries(const QString& directory, const QString& name);
    // Whether any such file is there.
    static bool hasStaleTemporaries(const QString& directory, const QString& name);
};

}  // namespace tessiv::platform
