/*
 * Runs one core process at a time and steers it through its controller socket. start() launches
 * the core, writes its configuration into a pipe while polling the socket, then sets proxy and
 * mode before it publishes running; later changes go through update(). The coroutines share
 * m_session and m_state, either of which may change while they are suspended, so each holds its
 * own pointer to the session and calls requireCurrent() after a reply. A session ends through
 * terminate(), childExited() or the destructor, which remove the work directory first and its
 * record second.
 */
#include "engine/MihomoEngine.h"

#include "appdir/ApplicationDirectory.h"
#include "engine/CancellableSleep.h"
#include "engine/MihomoEngineError.h"
#include "engine/UnixHTTPStatusError.h"
#include "ui/Cancellation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {
namespace {

using json = nlohmann::json;
using Kind = MihomoEngineError::Kind;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(Kind kind) { throw MihomoEngineError(kind); }

// The error_code overload keeps file system errors from throwing, since this runs in a destructor
// and in a catch block that still has to rethrow the first error.
void removeDirectory(const QString& directory) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(directory).toStdString(), ignored);
}

// A stream socket's write fails with EPIPE instead of a signal only when
// SIGPIPE is ignored; Linux has no per-descriptor switch for pipes. Cores
// get the default back when they are spawned.
void ignoreBrokenPipeSignals() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The 32 random bytes become 44 Base64 characters, which fit into both the JSON document and an
// HTTP header line. launch() draws a new one for each core.
QString newSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) fail(Kind::launchFailed);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64());
}

// With exceptions turned off, malformed text parses to a discarded value, which is no object
// either, so broken JSON and JSON of the wrong shape fail alike.
json parseReply(const QByteArray& body) {
    json reply = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!reply.is_object()) fail(Kind::controllerUnavailable);
    return reply;
}

// The integer in [low, high]; none for any other value, including integers
// beyond 64 signed bits.
std::optional<std::int64_t> integerIn(const json& value, std::int64_t low, std::int64_t high) {
    // A number written as 3.0 is stored as floating point and is refused here, as is the string
    // "3".
    if (!value.is_number_integer()) return std::nullopt;
    // Without this test 18446744073709551615 would turn into -1 in the conversion below, and a
    // range that includes -1 would accept it.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return number;
}

// The file type is tested as well because a directory also passes X_OK. stat() follows symbolic
// links, so a link to an executable file counts.
bool isExecutableFile(const QString& path) {
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode) && ::access(encoded.constData(), X_OK) == 0;
}

}  // namespace

// sendConfiguration() relies on write() returning EPIPE when the core has closed its end, so the
// signal has to be off before the first launch.
MihomoEngine::MihomoEngine(QObject* parent) : QObject(parent) { ignoreBrokenPipeSignals(); }

// A destructor cannot await the graceful stop, so the core is killed outright. It has to be gone
// before its directory is removed, and the record goes last so that a crash in between still
// leaves a trace for the next run.
MihomoEngine::~MihomoEngine() {
    if (m_session) {
        m_session->process->killAndReap();
        removeDirectory(m_session->directory);
        m_records.forget(m_session->directory);
    }
}

// The member is set before the signal goes out, so a slot that calls back into the engine already
// meets the new state.
void MihomoEngine::publish(const State& state) {
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

// Takes the first location that applies: the located application directory, TESSIV_MIHOMO_PATH,
// the current application directory, then the folder above this program's own. The chosen
// candidate is final; if it turns out unusable, the next one is not tried.
QString MihomoEngine::executablePath() {
    using platform::ApplicationDirectory;
    QString candidate;
    bool fromEnvironment = false;
    if (const auto root = ApplicationDirectory::located()) {
        candidate = *root + QStringLiteral("/libexec/mihomo");
    } else {
        const QString configured = qEnvironmentVariable("TESSIV_MIHOMO_PATH");
        if (!configured.isEmpty()) {
            if (!configured.startsWith(QLatin1Char('/'))) fail(Kind::invalidExecutable);
            candidate = configured;
            fromEnvironment = true;
        } else if (const auto current = ApplicationDirectory::current()) {
            candidate = *current + QStringLiteral("/libexec/mihomo");
        } else {
            // For a program at /opt/app/bin/tool this gives /opt/app/bin, then /opt/app, and so
            // /opt/app/libexec/mihomo.
            QDir executableRoot = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absoluteDir();
            executableRoot.cdUp();
            candidate = executableRoot.absoluteFilePath(QStringLiteral("libexec/mihomo"));
        }
    }
    // The result is empty when the file does not exist, and has its links resolved otherwise.
    // launch() also hands this path to the record, where it identifies the core's executable.
    const QString resolved = QFileInfo(candidate).canonicalFilePath();
    if (resolved.isEmpty() || !isExecutableFile(resolved)) {
        fail(fromEnvironment ? Kind::invalidExecutable : Kind::missingExecutable);
    }
    return resolved;
}

// Finds a loopback port by binding a probe socket and closing it again, so the answer holds only
// for that moment. Without a preference port 0 is bound, the kernel picks a free one and
// getsockname() reads it back. A preferred port that is taken fails instead of being replaced.
int MihomoEngine::availableProxyPort(std::optional<int> preferred) {
    if (preferred && (*preferred < 1 || *preferred > 65535)) fail(Kind::noLocalPort);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) fail(Kind::noLocalPort);
    // Address reuse only lets the probe past the last core's connections in
    // TIME_WAIT; a live listener on the port still makes the bind fail.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(preferred.value_or(0)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    const int port = ntohs(address.sin_port);
    if (!bound || port == 0) fail(Kind::noLocalPort);
    return port;
}

// Returns the document with the engine's own settings written over whatever it held, and the port
// it asks for through `mixedPort` if that is not null. Anything but an object with an integer
// "mixed-port" in 1..65535 is refused; 0 is too, as the session needs a known port to compare
// with.
QByteArray MihomoEngine::editedConfiguration(const QByteArray& configuration, RouteMode mode, const QString& secret,
                                             int* mixedPort) {
    json document = json::parse(configuration.constBegin(), configuration.constEnd(), nullptr, false);
    if (!document.is_object()) fail(Kind::invalidConfiguration);
    const auto port = document.find("mixed-port");
    const auto portValue = port == document.end() ? std::nullopt : integerIn(*port, 1, 65535);
    if (!portValue) fail(Kind::invalidConfiguration);
    if (mixedPort) *mixedPort = int(*portValue);
    document["mode"] = coreModeName(mode).toStdString();
    document["allow-lan"] = false;
    document["bind-address"] = "127.0.0.1";
    // Takes out the other controller entries so that the socket set below is the one left. Erasing
    // a key that is not there does nothing.
    for (const char* key : {"external-controller", "external-controller-tls", "external-controller-pipe",
                            "external-doh-server"}) {
        document.erase(key);
    }
    // This must stay the file name that launch() appends to the work directory for the
    // controller's path, or the wait for the socket runs to its deadline.
    document["external-controller-unix"] = "api.sock";
    document["secret"] = secret.toStdString();
    // Compact, "/" written plain; text that is not UTF-8 makes this throw.
    return QByteArray::fromStdString(document.dump());
}

// Starts the core and makes it the current session, but does not send the configuration: the
// caller gets the document and the pipe's write end and has to close that end. On failure the
// directory and its record are removed and the error is passed on.
MihomoEngine::Launch MihomoEngine::launch(const QByteArray& configuration, RouteMode mode) {
    const QString executable = executablePath();
    int mixedPort = 0;
    // Checked before anything is created, so a bad document leaves nothing behind.
    editedConfiguration(configuration, mode, QString(), &mixedPort);

    // mkdtemp() replaces the X characters in place, so it needs this writable copy, which
    // afterwards holds the real path.
    QByteArray pattern = QFile::encodeName(m_records.workDirectoryTemplate());
    if (!::mkdtemp(pattern.data())) fail(Kind::launchFailed);
    const QString directory = QFile::decodeName(pattern);
    // -1 marks an end that was never opened, which the cleanup below skips.
    int pipeEnds[2] = {-1, -1};
    try {
        // Recorded before the core exists, so that a crash from here on leaves
        // a record the next run's recovery finds. A state folder that cannot
        // be written only loses that help.
        m_records.begin(directory);
        const QString secret = newSecret();
        QByteArray document = editedConfiguration(configuration, mode, secret);
        // Close-on-exec keeps the write end out of spawned processes. A core that inherited it
        // would hold its own input open and never read end of file.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) fail(Kind::launchFailed);
        // Only the write end becomes non-blocking, so that a full pipe suspends
        // sendConfiguration() instead of blocking the thread. The ends have separate status flags,
        // so the core's reading side still blocks.
        const int flags = ::fcntl(pipeEnds[1], F_GETFL);
        if (flags < 0 || ::fcntl(pipeEnds[1], F_SETFL, flags | O_NONBLOCK) != 0) fail(Kind::launchFailed);

        auto session = std::make_shared<Session>();
        session->id = QUuid::createUuid();
        session->directory = directory;
        session->controller = MihomoController{directory + QStringLiteral("/api.sock"), secret};
        session->mixedPort = mixedPort;
        session->process.reset(new CoreProcess(executable, directory, pipeEnds[0]));
        ::close(pipeEnds[0]);
        m_records.started(directory, pid_t(session->process->pid()), executable);
        // The handler captures the ID and not the session: the session owns the process, and a
        // pointer held by the process's own connection would keep both alive for good.
        const QUuid id = session->id;
        connect(session->process.get(), &CoreProcess::exited, this, [this, id] { childExited(id); });
        // Set last, so that a failed launch leaves no session and start() can be called again.
        m_session = session;
        return Launch{session, std::move(document), pipeEnds[1]};
    } catch (...) {
        for (const int end : pipeEnds) {
            if (end >= 0) ::close(end);
        }
        removeDirectory(directory);
        m_records.forget(directory);
        throw;
    }
}

// Throws unless `session` is still the one in use. The order matters: childExited() drops the
// session and publishes failed, so the failed state is tested first and a waiting caller learns
// that the core exited, where the next test alone would report a cancellation.
void MihomoEngine::requireCurrent(const std::shared_ptr<Session>& session, const std::stop_token& stop) const {
    throwIfCancelled(stop);
    if (m_state.kind == State::Kind::failed) fail(Kind::childExited);
    if (!m_session || m_session->id != session->id) throw Cancelled();
    if (session->terminationStarted) throw Cancelled();
    if (!session->process->isRunning()) fail(Kind::childExited);
}

// Handles only exits nobody asked for. Once termination has started runStop() does the cleanup,
// and the ID turns away a late signal from an earlier core.
void MihomoEngine::childExited(const QUuid& id) {
    if (!m_session || m_session->id != id || m_session->terminationStarted) return;
    removeDirectory(m_session->directory);
    m_records.forget(m_session->directory);
    // Dropped before the state is published, so that a slot reacting to the failure can start a
    // new core without being told busy.
    m_session.reset();
    publish(State::failed(MihomoEngineError(Kind::childExited).text()));
}

// Without a session it still publishes idle, which clears the failed state left by a core that
// exited.
QCoro::Task<> MihomoEngine::stop() {
    if (m_session) {
        co_await terminate(m_session, State::idle());
    } else {
        publish(State::idle());
    }
}

// The first caller does the stopping; later ones wait for the same event. A later request for idle
// replaces the final state but a failure does not, so a stop() that arrives while a failed start
// is being torn down ends in idle.
QCoro::Task<> MihomoEngine::terminate(std::shared_ptr<Session> session, State finalState) {
    if (session->terminationStarted) {
        if (finalState.kind == State::Kind::idle) session->finalState = finalState;
        co_await session->terminated;
        co_return;
    }
    // Set before stopping is published, so that a slot calling stop() again joins this termination
    // instead of beginning a second one.
    session->terminationStarted = true;
    session->finalState = finalState;
    publish(State::stopping());
    co_await runStop(session);
}

// Asks the core to end, polls until the grace is over, then kills it. The sleeps get an empty stop
// token because the teardown has to run to its end even for a cancelled caller.
QCoro::Task<> MihomoEngine::runStop(std::shared_ptr<Session> session) {
    CoreProcess& process = *session->process;
    if (process.isRunning()) {
        process.terminate();
        const auto deadline = Clock::now() + m_timing.stopGrace;
        while (process.isRunning() && Clock::now() < deadline) co_await sleepFor(m_timing.stopPoll, {});
        if (process.isRunning()) process.kill();
    }
    // The directory is removed only after the exit, since a live core could still write into it.
    co_await process.exitEvent();
    removeDirectory(session->directory);
    m_records.forget(session->directory);
    if (m_session && m_session->id == session->id) {
        m_session.reset();
        publish(session->finalState);
    }
    // Set last, so that the callers waiting in terminate() resume with the cleanup finished and
    // the final state published.
    session->terminated.set();
}

// Writes the document piece by piece and owns `writeEnd` from here on. Closing it on return is
// what tells the core that the document is complete; it is closed on errors too. The caller's
// session has to keep `process` alive.
QCoro::Task<> MihomoEngine::sendConfiguration(QByteArray document, int writeEnd, CoreProcess* process,
                                              Clock::time_point deadline, std::stop_token stop) {
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closer{writeEnd};
    qsizetype offset = 0;
    std::chrono::nanoseconds backoff{100'000};
    while (offset < document.size()) {
        throwIfCancelled(stop);
        if (!process->isRunning()) fail(Kind::childExited);
        if (Clock::now() >= deadline) fail(Kind::controllerUnavailable);
        // A pipe may take only part of the data: if 65536 of 200000 bytes fit, the offset moves to
        // 65536 and the next round offers the remaining 134464.
        const ssize_t written = ::write(writeEnd, document.constData() + offset, size_t(document.size() - offset));
        if (written > 0) {
            offset += written;
            backoff = std::chrono::nanoseconds{100'000};
            continue;
        }
        if (written == 0) fail(Kind::launchFailed);
        if (errno == EINTR) continue;
        if (errno == EPIPE) fail(Kind::childExited);
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(Kind::launchFailed);
        // The pipe is full. The pause doubles from 0.1 ms (0.2, 0.4, 0.8, 1.6, 3.2) up to 5 ms and
        // falls back to 0.1 ms after any progress.
        co_await sleepFor(backoff, stop);
        backoff = std::min(backoff * 2, std::chrono::nanoseconds{5'000'000});
    }
}

QCoro::Task<MihomoEngine::LiveConfiguration> MihomoEngine::readConfiguration(std::shared_ptr<Session> session,
                                                                             std::stop_token stop) {
    const MihomoController controller = session->controller;
    const QByteArray body =
        co_await controller.request(QStringLiteral("GET"), QStringLiteral("/configs"), {}, m_timing.requestTimeout, stop);
    // The session may have ended while the request was under way, and its reply must then not be
    // used.
    requireCurrent(session, stop);
    const json reply = parseReply(body);
    const auto mode = reply.find("mode");
    const auto port = reply.find("mixed-port");
    if (mode == reply.end() || !mode->is_string() || port == reply.end() || !port->is_number_integer()) {
        fail(Kind::controllerUnavailable);
    }
    // An integer outside 0..65535 becomes -1. Neither that nor 0 can equal a session's port, so
    // callers see a mismatch rather than a broken reply.
    co_return LiveConfiguration{QString::fromStdString(mode->get<std::string>()),
                                int(integerIn(*port, 0, 65535).value_or(-1))};
}

// Reads the members of the GLOBAL group and the one in use. A single member that is not a string
// rejects the whole reply, so a partial list never reaches select().
QCoro::Task<MihomoEngine::ProxySelection> MihomoEngine::readSelection(std::shared_ptr<Session> session,
                                                                      std::stop_token stop) {
    const MihomoController controller = session->controller;
    const QByteArray body = co_await controller.request(QStringLiteral("GET"), QStringLiteral("/proxies/GLOBAL"), {},
                                                        m_timing.requestTimeout, stop);
    requireCurrent(session, stop);
    const json reply = parseReply(body);
    const auto all = reply.find("all");
    const auto now = reply.find("now");
    if (all == reply.end() || !all->is_array() || now == reply.end() || !now->is_string()) {
        fail(Kind::controllerUnavailable);
    }
    ProxySelection selection;
    for (const json& member : *all) {
        if (!member.is_string()) fail(Kind::controllerUnavailable);
        selection.all << QString::fromStdString(member.get<std::string>());
    }
    selection.now = QString::fromStdString(now->get<std::string>());
    co_return selection;
}

// Letter case does not matter: "Reject-Drop" is compared as "REJECT-DROP".
bool MihomoEngine::isReservedName(const QString& name) {
    static const QStringList reserved = {QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                         QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                         QStringLiteral("COMPATIBLE"), QStringLiteral("GLOBAL")};
    return reserved.contains(name.toUpper());
}

// Returns whether the selection changed, which update() uses to decide about open connections. A
// proxy already in use sends no PUT.
QCoro::Task<bool> MihomoEngine::select(QString proxy, std::shared_ptr<Session> session, std::stop_token stop) {
    if (proxy.isEmpty() || isReservedName(proxy)) fail(Kind::proxyUnavailable);
    const ProxySelection before = co_await readSelection(session, stop);
    if (!before.all.contains(proxy)) fail(Kind::proxyUnavailable);
    if (before.now == proxy) co_return false;
    const QByteArray body = QByteArray::fromStdString(json{{"name", proxy.toStdString()}}.dump());
    const MihomoController controller = session->controller;
    co_await controller.request(QStringLiteral("PUT"), QStringLiteral("/proxies/GLOBAL"), body,
                                m_timing.requestTimeout, stop);
    requireCurrent(session, stop);
    // A success status alone is not taken as proof; the group is read again and has to name the
    // proxy.
    const ProxySelection after = co_await readSelection(session, stop);
    if (after.now != proxy) fail(Kind::controllerUnavailable);
    co_return true;
}

// Works like select(), with the port checked first: a core on another port than the session's is
// not changed at all.
QCoro::Task<bool> MihomoEngine::apply(RouteMode mode, std::shared_ptr<Session> session, std::stop_token stop) {
    const LiveConfiguration before = co_await readConfiguration(session, stop);
    if (before.mixedPort != session->mixedPort) fail(Kind::noLocalPort);
    const QString wanted = coreModeName(mode);
    // Only the core's answer is lower-cased, so coreModeName() has to return lower case for the
    // two to match.
    if (before.mode.toLower() == wanted) co_return false;
    const QByteArray body = QByteArray::fromStdString(json{{"mode", wanted.toStdString()}}.dump());
    const MihomoController controller = session->controller;
    co_await controller.request(QStringLiteral("PATCH"), QStringLiteral("/configs"), body, m_timing.requestTimeout,
                                stop);
    requireCurrent(session, stop);
    const LiveConfiguration after = co_await readConfiguration(session, stop);
    if (after.mode.toLower() != wanted || after.mixedPort != before.mixedPort) fail(Kind::controllerUnavailable);
    co_return true;
}

// Both tests are needed: after a failed update the state is failed while the session still stands,
// and calls are refused then too.
std::shared_ptr<MihomoEngine::Session> MihomoEngine::runningSession() const {
    if (m_state.kind != State::Kind::running || !m_session) fail(Kind::notRunning);
    return m_session;
}

// Runs one change at a time per session and refuses a second with busy instead of queuing it. If
// something changed, the open connections are closed so that none stays on the old route.
// Cancellation and an unavailable proxy leave the state as it is; other failures publish failed.
QCoro::Task<> MihomoEngine::update(Change change, std::stop_token stop) {
    const std::shared_ptr<Session> session = runningSession();
    if (session->updating) fail(Kind::busy);
    requireCurrent(session, stop);
    // Set only after the checks above, which may throw and would otherwise leave the session busy.
    session->updating = true;
    std::exception_ptr failure;
    try {
        // Kept out of the condition: GCC mishandles a co_await's temporaries there.
        const bool changed = co_await change(session, stop);
        if (changed) {
            const MihomoController controller = session->controller;
            co_await controller.request(QStringLiteral("DELETE"), QStringLiteral("/connections"), {},
                                        m_timing.requestTimeout, stop);
        }
        requireCurrent(session, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    session->updating = false;
    if (!failure) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        throw;
    } catch (const MihomoEngineError& error) {
        // select() raises this before its PUT, so the core is unchanged and keeps running.
        if (error.kind() == Kind::proxyUnavailable) throw;
    } catch (...) {
    }
    // The core misbehaved: the connection treats this like a core that stopped.
    if (m_session && m_session->id == session->id && !session->terminationStarted) {
        // The session is kept, so start() reports busy until stop() or the core's exit ends it.
        publish(State::failed(MihomoEngineError(Kind::controllerUnavailable).text()));
    }
    fail(Kind::controllerUnavailable);
}

// Plain functions, not coroutines: GCC 12 lets a lambda inside a coroutine
// capture a by-value parameter from the caller's moved-from object.
QCoro::Task<> MihomoEngine::selectProxy(QString proxy, std::stop_token stop) {
    return update([this, proxy](std::shared_ptr<Session> session,
                                std::stop_token token) { return select(proxy, std::move(session), token); },
                  std::move(stop));
}

QCoro::Task<> MihomoEngine::setMode(RouteMode mode, std::stop_token stop) {
    return update([this, mode](std::shared_ptr<Session> session,
                               std::stop_token token) { return apply(mode, std::move(session), token); },
                  std::move(stop));
}

// Has the core fetch `testURL` through the proxy and returns the delay in milliseconds. It does
// not claim the session's updating flag, so it can run beside a change.
QCoro::Task<int> MihomoEngine::verifyProxy(QString proxy, QString testURL, std::stop_token stop) {
    const std::shared_ptr<Session> session = runningSession();
    // Only HTTPS, or plain HTTP to this machine's loopback address, and never
    // with credentials in the address.
    const QUrl url(testURL, QUrl::StrictMode);
    const QString host = url.host().toLower();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || host.isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() ||
        !(scheme == QLatin1String("https") || (scheme == QLatin1String("http") && host == QLatin1String("127.0.0.1")))) {
        fail(Kind::controllerUnavailable);
    }
    if (proxy.isEmpty() || isReservedName(proxy)) fail(Kind::proxyUnavailable);
    // Encoding keeps a name such as "a/b" in one path segment, as "a%2Fb", and stops an "&" in the
    // test address from starting another query parameter. The probe's own request time-out has to
    // exceed the 5500 ms given to the core, or the core's verdict would come too late.
    const QString path = QStringLiteral("/proxies/") + QString::fromLatin1(proxy.toUtf8().toPercentEncoding()) +
                         QStringLiteral("/delay?timeout=5500&expected=200-299&url=") +
                         QString::fromLatin1(testURL.toUtf8().toPercentEncoding());
    const MihomoController controller = session->controller;
    QByteArray body;
    // A session that went away outranks how the request failed.
    try {
        body = co_await controller.request(QStringLiteral("GET"), path, {}, m_timing.probeTimeout, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const UnixHTTPStatusError& error) {
        requireCurrent(session, stop);
        // 503 and 504 are read as the proxy failing the test; other statuses are blamed on the
        // controller.
        fail(error.code() == 503 || error.code() == 504 ? Kind::probeFailed : Kind::controllerUnavailable);
    } catch (...) {
        requireCurrent(session, stop);
        fail(Kind::controllerUnavailable);
    }
    requireCurrent(session, stop);
    const json reply = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    const auto delay = reply.is_object() ? reply.find("delay") : reply.end();
    const auto milliseconds =
        delay == reply.end() ? std::nullopt : integerIn(*delay, 0, std::numeric_limits<int>::max());
    if (!milliseconds) fail(Kind::controllerUnavailable);
    // A delay of 0 counts as a failed probe, not as a very fast one.
    if (*milliseconds == 0) fail(Kind::probeFailed);
    co_return int(*milliseconds);
}

std::shared_ptr<MihomoTrafficStream> MihomoEngine::trafficStream() {
    const std::shared_ptr<Session> session = runningSession();
    requireCurrent(session);
    // The stream gets the path and the finished request, not the session, so an open stream does
    // not keep the session alive.
    return MihomoTrafficStream::open(session->controller.path,
                                     session->controller.requestData(QStringLiteral("GET"), QStringLiteral("/traffic")));
}

// Polls until the core reports the session's port. An answer with another port is remembered but
// not final, and decides the error at the deadline: noLocalPort if one was seen,
// controllerUnavailable if not.
QCoro::Task<> MihomoEngine::waitForController(std::shared_ptr<Session> session, Clock::time_point deadline,
                                              std::stop_token stop) {
    bool portMismatch = false;
    while (true) {
        if (Clock::now() >= deadline) fail(portMismatch ? Kind::noLocalPort : Kind::controllerUnavailable);
        requireCurrent(session, stop);
        if (QFileInfo::exists(session->controller.path)) {
            try {
                const LiveConfiguration live = co_await readConfiguration(session, stop);
                if (live.mixedPort == session->mixedPort) co_return;
                portMismatch = true;
            } catch (const Cancelled&) {
                throw;
            } catch (const MihomoEngineError& error) {
                // A core that died or a session that went away ends the wait;
                // an unanswered poll just tries again.
                if (error.kind() == Kind::childExited) throw;
            } catch (const UnixHTTPStatusError&) {
            }
        }
        co_await sleepFor(m_timing.controllerPoll, stop);
    }
}

// Brings a core up and returns its proxy port. Running is published only after proxy and mode are
// confirmed. On failure the core is stopped before the error reaches the caller, who can then
// start again.
QCoro::Task<int> MihomoEngine::start(QByteArray configuration, QString proxy, RouteMode mode, std::stop_token stop) {
    if (m_session) fail(Kind::busy);
    throwIfCancelled(stop);
    publish(State::starting());

    Launch launched;
    try {
        launched = launch(configuration, mode);
    } catch (const MihomoEngineError& error) {
        publish(State::failed(error.text()));
        throw;
    } catch (...) {
        const MihomoEngineError error(Kind::launchFailed);
        publish(State::failed(error.text()));
        throw error;
    }
    const std::shared_ptr<Session> session = launched.session;
    // One deadline covers both the hand-over and the wait for the controller.
    const auto deadline = Clock::now() + m_timing.startDeadline;

    std::exception_ptr failure;
    try {
        // The controller wait runs beside the hand-over: some cores open the
        // socket only after the whole document, others before.
        std::stop_source waitStop;
        // A separate stop source lets a failed hand-over end the wait without touching the
        // caller's token, whose stop is passed on.
        const std::stop_callback forward(stop, [&waitStop] { waitStop.request_stop(); });
        // A QCoro task starts running when it is created, so polling is already under way while
        // the document is sent.
        QCoro::Task<> wait = waitForController(session, deadline, waitStop.get_token());
        try {
            co_await sendConfiguration(std::move(launched.document), launched.writeEnd, session->process.get(),
                                       deadline, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        // Handled outside the catch block because co_await is not allowed in a handler. The wait
        // is ended and awaited before its stop source goes away, and its own error is dropped in
        // favour of the one that came first.
        if (failure) {
            waitStop.request_stop();
            try {
                co_await wait;
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
        co_await wait;
        co_await select(proxy, session, stop);
        // The document already carried the mode, so this usually sends no PATCH and just confirms
        // mode and port.
        co_await apply(mode, session, stop);
        requireCurrent(session, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        publish(State::running());
        co_return session->mixedPort;
    }

    // A cancelled start ends idle; any other failure is reported as an engine error.
    State finalState = State::idle();
    try {
        std::rethrow_exception(failure);
    } catch (const Cancelled&) {
        failure = std::make_exception_ptr(Cancelled());
    } catch (const MihomoEngineError& error) {
        failure = std::make_exception_ptr(error);
        finalState = State::failed(error.text());
    } catch (...) {
        const MihomoEngineError error(Kind::controllerUnavailable);
        failure = std::make_exception_ptr(error);
        finalState = State::failed(error.text());
    }
    // If the core exited by itself, childExited() has already cleaned up and published the
    // failure. If a stop() is under way, this joins it.
    if (m_session && m_session->id == session->id) co_await terminate(session, finalState);
    std::rethrow_exception(failure);
}

}  // namespace tessiv
