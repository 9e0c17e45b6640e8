/* Preloaded into a test run of tessiv-devtool: counts the file writes,
 * renames and syncs that touch files under the folders named in
 * KILLPOINT_UNDER (colon-separated) and kills the process with SIGKILL just
 * before the one numbered KILLPOINT_AT (1-based). With KILLPOINT_LOG set, each
 * counted call is also logged there as "<number> <call> <path>", so that a
 * first run can tell how many points there are. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_long counted;

static int under(const char* path) {
    const char* folders = getenv("KILLPOINT_UNDER");
    if (!folders || !path || path[0] != '/') return 0;
    const char* start = folders;
    while (*start) {
        const char* end = strchr(start, ':');
        size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length > 0 && strncmp(path, start, length) == 0 && (path[length] == '/' || path[length] == '\0')) return 1;
        if (!end) break;
        start = end + 1;
    }
    return 0;
}

static int fdPath(int fd, char* path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, size - 1);
    if (n < 0) return 0;
    path[n] = '\0';
    return 1;
}

/* Counts one call on a path; kills the process when it is the chosen one. */
static void point(const char* call, const char* path) {
    if (!under(path)) return;
    int saved = errno;
    long number = atomic_fetch_add(&counted, 1) + 1;
    const char* log = getenv("KILLPOINT_LOG");
    if (log) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[PATH_MAX + 64];
            int length = snprintf(line, sizeof line, "%ld %s %s\n", number, call, path);
            if (length > 0) syscall(SYS_write, fd, line, (size_t)length);
            syscall(SYS_close, fd);
        }
    }
    const char* at = getenv("KILLPOINT_AT");
    if (at && atol(at) == number) syscall(SYS_kill, getpid(), SIGKILL);
    errno = saved;
}

static void fdPoint(const char* call, int fd) {
    char path[PATH_MAX];
    if (fdPath(fd, path, sizeof path)) point(call, path);
}

static void pathPoint(const char* call, int directory, const char* path) {
    if (path && path[0] == '/') {
        point(call, path);
        return;
    }
    char base[PATH_MAX];
    char joined[2 * PATH_MAX];
    if (directory == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) return;
    } else if (!fdPath(directory, base, sizeof base)) {
        return;
    }
    snprintf(joined, sizeof joined, "%s/%s", base, path ? path : "");
    point(call, joined);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buffer, size_t count) {
    fdPoint("write", fd);
    return NEXT(write)(fd, buffer, count);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    fdPoint("write", fd);
    return NEXT(pwrite64)(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    fdPoint("write", fd);
    return NEXT(writev)(fd, vector, count);
}

int fsync(int fd) {
    fdPoint("fsync", fd);
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    fdPoint("fsync", fd);
    return NEXT(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
    pathPoint("rename", AT_FDCWD, to);
    return NEXT(rename)(from, to);
}

int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    pathPoint("rename", toDirectory, to);
    return NEXT(renameat)(fromDirectory, from, toDirectory, to);
}

int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    pathPoint("rename", toDirectory, to);
    return NEXT(renameat2)(fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char* path) {
    pathPoint("unlink", AT_FDCWD, path);
    return NEXT(unlink)(path);
}
