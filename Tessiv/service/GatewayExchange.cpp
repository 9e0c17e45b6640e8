#include "service/GatewayExchange.h"

namespace tessiv {

namespace {

// The socket buffers no more than this, and the reader takes it in pieces of this size.
constexpr qint64 kReadChunk = 64 * 1024;

}  // namespace

GatewayExchange::GatewayExchange(GatewaySocket socket, bool reused, QByteArray request, qint64 limit,
                                 std::chrono::milliseconds idleTimeout, std::chrono::milliseconds transferTimeout)
    : m_socket(std::move(socket)),
      m_reused(reused),
      m_request(std::move(request)),
      m_reader(limit),
      m_idleTimeout(idleTimeout) {
    m_idleTimer.setSingleShot(true);
    m_transferTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { end(Ending::timedOut); });
    connect(&m_transferTimer, &QTimer::timeout, this, [this] { end(Ending::timedOut); });
    m_transferTimer.start(transferTimeout);
}

GatewayExchange::~GatewayExchange() {
    if (m_socket) m_socket->disconnect(this);
}

void GatewayExchange::start(const Target& target) {
    QSslSocket* socket = m_socket.get();
    const auto progress = [this] {
        if (!isFinished()) m_idleTimer.start(m_idleTimeout);
    };
    connect(socket, &QSslSocket::readyRead, this, [this] { readAvailable(); });
    connect(socket, &QSslSocket::bytesWritten, this, progress);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, progress);
    connect(socket, &QSslSocket::disconnected, this, [this] { connectionEnded(); });
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            connectionEnded();
            return;
        }
        if (m_socketError == QAbstractSocket::UnknownSocketError) m_socketError = error;
        end(Ending::failed);
    });
    m_idleTimer.start(m_idleTimeout);
    if (m_reused) {
        socket->write(m_request);
        return;
    }
    socket->setReadBufferSize(kReadChunk);
    if (target.encrypted) {
        connect(socket, &QSslSocket::encrypted, this, [this] { m_socket->write(m_request); });
        socket->connectToHostEncrypted(target.host, target.port);
    } else {
        connect(socket, &QSslSocket::connected, this, [this] { m_socket->write(m_request); });
        socket->connectToHost(target.host, target.port);
    }
}

void GatewayExchange::cancel() {
    end(Ending::cancelled);
}

void GatewayExchange::readAvailable() {
    while (!isFinished() && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty()) break;
        m_received = true;
        m_idleTimer.start(m_idleTimeout);
        const bool headWasRead = m_reader.headRead();
        const qsizetype used = m_reader.feed(chunk);
        // A redirect is never followed, whatever its body.
        if (!headWasRead && m_reader.headRead() && m_reader.status() >= 300 && m_reader.status() <= 399) {
            end(Ending::redirect);
            return;
        }
        switch (m_reader.state()) {
            case GatewayResponseReader::State::done:
                m_extraBytes = used < chunk.size() || m_socket->bytesAvailable() > 0;
                end(Ending::complete);
                return;
            case GatewayResponseReader::State::failed:
                end(Ending::failed);
                return;
            case GatewayResponseReader::State::head:
            case GatewayResponseReader::State::body:
                break;
        }
    }
}

void GatewayExchange::connectionEnded() {
    if (isFinished()) return;
    readAvailable();
    if (isFinished()) return;
    m_reader.endOfStream();
    if (m_reader.state() == GatewayResponseReader::State::done) {
        end(Ending::complete);
        return;
    }
    if (m_socketError == QAbstractSocket::UnknownSocketError) m_socketError = QAbstractSocket::RemoteHostClosedError;
    end(Ending::failed);
}

bool GatewayExchange::endedOnStaleConnection() const {
    return m_reused && m_ending == Ending::failed && !m_received &&
           m_socketError != QAbstractSocket::UnknownSocketError;
}

GatewaySocket GatewayExchange::takeReusableConnection() {
    if (m_ending != Ending::complete || !m_reader.keepsConnection() || m_extraBytes || !m_socket ||
        m_socket->state() != QAbstractSocket::ConnectedState) {
        return nullptr;
    }
    m_socket->disconnect(this);
    return std::move(m_socket);
}

void GatewayExchange::end(Ending ending) {
    if (isFinished()) return;
    m_ending = ending;
    m_idleTimer.stop();
    m_transferTimer.stop();
    if (ending != Ending::complete) {
        // Nothing more is read, and a connection left mid-response is of no further use.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // From the event loop: the waiting coroutine may end this object when it resumes.
    QMetaObject::invokeMethod(this, &GatewayExchange::finished, Qt::QueuedConnection);
}

}  // namespace tessiv
