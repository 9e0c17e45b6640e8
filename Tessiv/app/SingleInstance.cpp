/*
 * Uses a lock file to pick the one primary process and a local socket beside it to carry reopen
 * requests from later launches. claim() comes first, because it settles the folder from which both
 * the lock and socket paths are built; then the primary calls listen() and a secondary calls
 * sendReopen(). On the primary, accept() checks the sender's user, waits for it to close its end,
 * and read() passes the bytes through decode() before reopenRequested is emitted.
 */
#include "app/SingleInstance.h"

#include "files/PrivateRuntimeDirectory.h"
#include "ipc/PeerCredentials.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessiv {

Q_LOGGING_CATEGORY(lcInstance, "tessiv.app.instance")

namespace {

constexpr char kReopen[] = "reopen";
constexpr char kReopenFailed[] = "reopen --update-install-failed";
// The longest word and token, each with its newline: 64 + 1 + 256 + 1 = 322 bytes.
constexpr qsizetype kMaximumMessageSize =
    SingleInstance::kMaximumWordSize + 1 + SingleInstance::kMaximumTokenSize + 1;

constexpr int kReadTimeoutMilliseconds = 5000;

// Accepts 1 to 256 visible ASCII characters. Spaces and control characters fail, so a token can
// never contain the newline that separates the lines of a message.
bool isTokenText(QByteArrayView token) {
    if (token.isEmpty() || token.size() > SingleInstance::kMaximumTokenSize) return false;
    for (char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QStringList directories, QObject* parent)
    : QObject(parent), m_directories(std::move(directories)), m_directory(m_directories.value(0)) {}

SingleInstance::~SingleInstance() = default;

QStringList SingleInstance::defaultDirectories() { return platform::PrivateRuntimeDirectory::candidates(); }

QString SingleInstance::directory() const { return m_directory; }

QString SingleInstance::socketPath() const {
    return QDir(m_directory).filePath(u"tessiv-%1"_s.arg(::getuid()));
}

QString SingleInstance::lockPath() const { return socketPath() + u".lock"_s; }

SingleInstance::Role SingleInstance::claim() {
    for (const QString& directory : std::as_const(m_directories)) {
        if (!platform::PrivateRuntimeDirectory::ensure(directory)) {
            qCWarning(lcInstance, "Not using %s for the single-instance lock: not a private folder of this user",
                      qUtf8Printable(directory));
            continue;
        }
        m_directory = directory;
        int status = 0;
        if (m_lock.tryLock(lockPath(), status)) return Role::primary;
        // Another process holds the lock, so the search ends here. Going on to the next folder
        // could make this launch a second primary there.
        if (status == EWOULDBLOCK) return Role::secondary;
        qCWarning(lcInstance, "Could not take the single-instance lock %s (errno %d)", qUtf8Printable(lockPath()),
                  status);
    }
    return Role::unavailable;
}

// Needs the lock from claim(), since the socket file at the path is removed without asking whether
// anyone uses it. A repeated call keeps the running server, and a failed one resets m_server so
// that a later call can try again.
bool SingleInstance::listen() {
    if (!m_lock.isOpen()) return false;
    if (m_server) return true;
    // Holding the lock, any socket file left at the path is a dead instance's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::sendReopen(const Reopen& request, int timeoutMilliseconds) const {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    const QByteArray message = encode(request);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // An expired deadline reports 0 ms left; the floor of 1 ms still gives the attempt a
        // moment.
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            // The kernel recorded who listens; another user's listener gets nothing.
            const auto peer = platform::PeerCredentials::of(int(socket.socketDescriptor()));
            if (!peer || peer->uid != ::getuid()) {
                qCWarning(lcInstance, "The single-instance socket %s belongs to another user; nothing sent",
                          qUtf8Printable(socketPath()));
                socket.abort();
                return false;
            }
            socket.write(message);
            socket.disconnectFromServer();
            // Small messages may be flushed at once, leaving the socket already unconnected with
            // nothing to wait for. Otherwise true depends on the disconnect completing in the time
            // left; the primary sends no reply.
            return socket.state() == QLocalSocket::UnconnectedState ||
                   socket.waitForDisconnected(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        // The first instance holds the lock but may not listen yet.
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

QByteArray SingleInstance::encode(const Reopen& request) {
    QByteArray message = request.updateInstallFailed ? QByteArray(kReopenFailed) : QByteArray(kReopen);
    message += '\n';
    const QByteArray token = request.activationToken.toUtf8();
    // An unsuitable token is left out instead of failing the request, so the window can still be
    // reopened without it.
    if (isTokenText(token)) message += token + '\n';
    return message;
}

std::optional<SingleInstance::Reopen> SingleInstance::decode(const QByteArray& message) {
    // The final newline marks a complete message, so one cut short is refused. For example,
    // "reopen\nabc\n" loses its last newline and splits into "reopen" and "abc", while
    // "reopen\n\n" yields an empty second line and is refused as a token.
    if (message.size() > kMaximumMessageSize || !message.endsWith('\n')) return std::nullopt;
    const QList<QByteArray> lines = message.chopped(1).split('\n');
    if (lines.size() > 2) return std::nullopt;
    Reopen request;
    if (lines[0] == kReopenFailed)
        request.updateInstallFailed = true;
    else if (lines[0] != kReopen)
        return std::nullopt;
    if (lines.size() == 2) {
        if (!isTokenText(lines[1])) return std::nullopt;
        request.activationToken = QString::fromLatin1(lines[1]);
    }
    return request;
}

void SingleInstance::accept() {
    // One newConnection signal may find several connections waiting, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        const auto peer = platform::PeerCredentials::of(int(socket->socketDescriptor()));
        if (!peer || peer->uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The request is read whole once the sender closes its end.
        connect(socket, &QLocalSocket::readyRead, this, [socket] {
            if (socket->bytesAvailable() > kMaximumMessageSize) socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { read(socket); });
        // A sender that never closes is dropped.
        QTimer::singleShot(kReadTimeoutMilliseconds, socket, &QLocalSocket::abort);
        // The sender may have closed before the disconnected handler was connected; its request is
        // then read here.
        if (socket->state() != QLocalSocket::ConnectedState) read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    // Asking for one byte over the limit, 323, lets decode() recognise an oversized message
    // instead of accepting its truncated start.
    const QByteArray message = socket->read(kMaximumMessageSize + 1);
    // Deferred because this usually runs inside a signal of the same socket.
    socket->deleteLater();
    if (const auto request = decode(message)) Q_EMIT reopenRequested(*request);
}

}  // namespace tessiv
