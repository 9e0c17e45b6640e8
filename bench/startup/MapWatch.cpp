// bench_startup_map: how long a program takes from exec until its first
// window is mapped, read from the X server's MapNotify, and how much memory
// it holds once idle, beside the same figures of a yardstick program. Runs
// alternate between the two so that both meet the same machine.
//   bench_startup_map [--runs N] [--idle-ms MS] --yardstick PROGRAM [ARGS…] -- PROGRAM [ARGS…]
// DISPLAY names the server; run it on a display of its own (xvfb-run -a).
#include <xcb/xcb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Resident memory by what backs it, from /proc/PID/smaps. File pages count
// whole fault-around windows, so a font or program touched here and there
// shows far more than the bytes it read.
struct Resident {
    double heap = 0;       // [heap], anonymous and stack mappings
    double fonts = 0;      // font files
    double program = 0;    // the program's own executable
    double libraries = 0;  // shared libraries
    double buffers = 0;    // shared window buffers (memfd, SysV shm)
    double other = 0;
};

struct Run {
    double mapMs = 0;
    double rssMiB = 0;
    Resident resident;
};

struct Program {
    std::string name;
    std::string path;  // the executable as /proc names it
    std::vector<std::string> argv;
    std::vector<Run> runs;
};

// Resident memory of a process and its children, from /proc.
double residentMiB(pid_t pid) {
    double kib = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) kib += std::strtod(line.c_str() + 6, nullptr);
    }
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (long child; children >> child;) kib += residentMiB(pid_t(child)) * 1024;
    return kib / 1024;
}

Resident residentByKind(pid_t pid, const std::string& program) {
    Resident by;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    double* current = &by.other;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Rss:", 0) == 0) {
            *current += std::strtod(line.c_str() + 4, nullptr) / 1024;
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [path]".
        const size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || line.find_first_not_of("0123456789abcdef") != dash) continue;
        size_t field = 0, at = 0;
        while (field < 5 && at != std::string::npos) {
            at = line.find_first_not_of(' ', line.find(' ', at));
            ++field;
        }
        const std::string path = at == std::string::npos ? std::string() : line.substr(at);
        if (path.empty() || path == "[heap]" || path.rfind("[stack", 0) == 0 || path == "[anon]") current = &by.heap;
        else if (path.find("/fonts/") != std::string::npos) current = &by.fonts;
        else if (path == program) current = &by.program;
        else if (path.find(".so") != std::string::npos) current = &by.libraries;
        else if (path.rfind("/memfd:", 0) == 0 || path.rfind("/SYSV", 0) == 0) current = &by.buffers;
        else current = &by.other;
    }
    return by;
}

// Waits for the next MapNotify of a top-level window (not an override-redirect
// popup) or until the deadline; the time it came, or none.
std::optional<double> waitForMap(xcb_connection_t* connection, double deadlineMs) {
    const int fd = xcb_get_file_descriptor(connection);
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const double at = nowMs();
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped) return at;
        }
        if (xcb_connection_has_error(connection)) return std::nullopt;
        const double left = deadlineMs - nowMs();
        if (left <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, int(left) + 1);
    }
}

void drain(xcb_connection_t* connection) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < 500; ++waited) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(10'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::optional<Run> measure(xcb_connection_t* connection, const Program& program, int idleMs) {
    drain(connection);
    std::vector<char*> argv;
    for (const auto& argument : program.argv) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // What the programs print would only mix with the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const double started = nowMs();
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return std::nullopt;
    }
    const auto mapped = waitForMap(connection, started + 30'000);
    if (!mapped) {
        std::fprintf(stderr, "%s mapped no window within 30 s\n", program.name.c_str());
        stop(pid);
        return std::nullopt;
    }
    // Idle: what it holds once it has drawn and settled.
    ::usleep(useconds_t(idleMs) * 1000);
    Run run{*mapped - started, residentMiB(pid), residentByKind(pid, program.path)};
    stop(pid);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<double> field(const Program& program, double Run::*member) {
    std::vector<double> values;
    for (const auto& run : program.runs) values.push_back(run.*member);
    return values;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_startup_map [--runs N] [--idle-ms MS] --yardstick PROGRAM [ARGS...] -- PROGRAM "
                 "[ARGS...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 15;
    int idleMs = 3000;
    Program yardstick{"yardstick", {}, {}, {}};
    Program program{"program", {}, {}, {}};
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--yardstick") != 0; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc) idleMs = std::atoi(argv[++i]);
        else return usage();
    }
    for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i) yardstick.argv.emplace_back(argv[i]);
    for (++i; i < argc; ++i) program.argv.emplace_back(argv[i]);
    if (runs < 1 || yardstick.argv.empty() || program.argv.empty()) return usage();
    yardstick.name = yardstick.argv.front().substr(yardstick.argv.front().rfind('/') + 1);
    program.name = program.argv.front().substr(program.argv.front().rfind('/') + 1);
    for (Program* each : {&yardstick, &program}) {
        char resolved[PATH_MAX];
        each->path = ::realpath(each->argv.front().c_str(), resolved) ? resolved : each->argv.front();
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 1;
    }
    // Top-level windows are the root's children: their MapNotify comes here.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::fprintf(stderr, "cannot watch the root window (error %d)\n", int(error->error_code));
        std::free(error);
        return 1;
    }

    // One unmeasured start of each fills the page cache for both alike.
    for (Program* warm : {&yardstick, &program}) {
        if (!measure(connection, *warm, 0)) return 1;
    }
    for (int run = 0; run < runs; ++run) {
        for (Program* each : {&yardstick, &program}) {
            const auto measured = measure(connection, *each, idleMs);
            if (!measured) return 1;
            each->runs.push_back(*measured);
            std::printf("run %2d  %-16s map %7.1f ms  idle RSS %6.1f MiB\n", run + 1, each->name.c_str(),
                        measured->mapMs, measured->rssMiB);
            std::fflush(stdout);
        }
    }
    xcb_disconnect(connection);

    const auto yMaps = field(yardstick, &Run::mapMs);
    const auto pMaps = field(program, &Run::mapMs);
    const double yMapMin = *std::min_element(yMaps.begin(), yMaps.end());
    const double pMapMin = *std::min_element(pMaps.begin(), pMaps.end());
    const double yMap = median(yMaps);
    const double pMap = median(pMaps);
    const double yRss = median(field(yardstick, &Run::rssMiB));
    const double pRss = median(field(program, &Run::rssMiB));
    std::printf("\n%-28s %12s %12s %8s\n", "", program.name.c_str(), yardstick.name.c_str(), "ratio");
    std::printf("%-28s %9.1f ms %9.1f ms %7.2fx\n", "exec -> MapNotify, min", pMapMin, yMapMin, pMapMin / yMapMin);
    std::printf("%-28s %9.1f ms %9.1f ms %7.2fx  (goal <= 1.5x)\n", "exec -> MapNotify, median", pMap, yMap,
                pMap / yMap);
    std::printf("%-28s %8.1f MiB %8.1f MiB %7.2fx  (goal <= 2x)\n", "idle RSS, median", pRss, yRss, pRss / yRss);
    std::printf("%d interleaved runs each, idle RSS read %d ms after the map\n", runs, idleMs);

    // Where the difference sits, as medians of each kind over the runs.
    const auto kind = [](const Program& each, double Resident::*member) {
        std::vector<double> values;
        for (const auto& run : each.runs) values.push_back(run.resident.*member);
        return median(values);
    };
    std::printf("\nidle RSS by kind, median MiB %12s %12s %8s\n", program.name.c_str(), yardstick.name.c_str(),
                "more");
    const std::pair<const char*, double Resident::*> kinds[] = {
        {"heap and anonymous", &Resident::heap}, {"font files", &Resident::fonts},
        {"own executable", &Resident::program},  {"shared libraries", &Resident::libraries},
        {"window buffers", &Resident::buffers},  {"other", &Resident::other}};
    for (const auto& [label, member] : kinds) {
        const double p = kind(program, member), y = kind(yardstick, member);
        std::printf("  %-26s %12.1f %12.1f %+8.1f\n", label, p, y, p - y);
    }
    return 0;
}
