#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

namespace tessiv::platform {

// A file as the kernel knows it, whatever name reaches it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What /proc says of a process. A PID alone may be reused: a start time read
// around a check, or a pidfd, tells whether it is still the same process.
class ProcessIdentity {
public:
    // When the process started, in clock ticks since boot (field 22 of its
    // stat file); nothing when no such process exists.
    static std::optional<QByteArray> startTime(pid_t pid);
    // The file the process runs, also after it was renamed or deleted.
    static std::optional<FileIdentity> executable(pid_t pid);
    // The owner of the process's /proc entry: its effective user.
    static std::optional<uid_t> user(pid_t pid);

    // A pidfd for the process, close-on-exec; -1 when it cannot be opened.
    static int openPidfd(pid_t pid);
    // Whether the process behind a pidfd has not exited yet.
    static bool isRunning(int pidfd);
    // Sends a signal through a pidfd, which never reaches a reused PID.
    static bool signal(int pidfd, int number);
};

}  // namespace tessiv::platform
