#include "app/SingleInstance.h"

#include "ipc/PeerCredentials.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessiv {

namespace {

constexpr char kReopen[] = "reopen";
constexpr char kReopenFailed[] = "reopen --update-install-failed";
constexpr qsizetype kMaximumMessageSize =
    SingleInstance::kMaximumWordSize + 1 + SingleInstance::kMaximumTokenSize + 1;

constexpr int kReadTimeoutMilliseconds = 5000;

bool isTokenText(QByteArrayView token) {
    if (token.isEmpty() || token.size() > SingleInstance::kMaximumTokenSize) return false;
    for (char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

}  // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath() const {
    return QDir(m_directory).filePath(u"tessiv-%1"_s.arg(::getuid()));
}

QString SingleInstance::lockPath() const { return socketPath() + u".lock"_s; }

SingleInstance::Role SingleInstance::claim() {
    if (m_directory.isEmpty()) return Role::unavailable;
    int status = 0;
    if (!m_lock.tryLock(lockPath(), status)) return status == EWOULDBLOCK ? Role::secondary : Role::unavailable;
    return Role::primary;
}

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
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            socket.disconnectFromServer();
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
    if (isTokenText(token)) message += token + '\n';
    return message;
}

std::optional<SingleInstance::Reopen> SingleInstance::decode(const QByteArray& message) {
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
        if (socket->state() != QLocalSocket::ConnectedState) read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    const QByteArray message = socket->read(kMaximumMessageSize + 1);
    socket->deleteLater();
    if (const auto request = decode(message)) Q_EMIT reopenRequested(*request);
}

}  // namespace tessiv
