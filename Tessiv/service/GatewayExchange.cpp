/*
 * Runs one HTTP/1.1 request over one socket, new or reused, and ends it exactly once. targetOf()
 * and requestBytes() prepare address and bytes; start() connects the signals and sends, and
 * arriving data goes through readAvailable() into the response reader. Completion, errors,
 * timeouts and cancellation all meet in end(), which keeps the first ending and queues finished().
 * Afterwards the owner can ask for the connection back or whether a stale one was to blame. A body
 * sink has to be set before start(), as setting it replaces the reader.
 */
#include "service/GatewayExchange.h"

#include <QThread>

namespace tessiv {

namespace {

// The socket buffers no more than this, and the reader takes it in pieces of this size.
constexpr qint64 kReadChunk = 64 * 1024;

// A line break inside a value would start a new header line, so such text is refused rather than
// escaped.
bool isSafeHeaderText(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

}  // namespace

std::optional<GatewayExchange::Target> GatewayExchange::targetOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    Target target;
    target.encrypted = scheme == QLatin1String("https");
    target.host = url.host();
    // Without a port in the address, https gives 443 and http 80. An explicit port 0 is refused
    // below.
    target.port = quint16(url.port(target.encrypted ? 443 : 80));
    if ((!target.encrypted && scheme != QLatin1String("http")) || target.host.isEmpty() || target.port == 0) {
        return std::nullopt;
    }
    return target;
}

std::optional<QByteArray> GatewayExchange::requestBytes(QByteArrayView method, const QUrl& url, const Target& target,
                                                        const Fields& fields, const QByteArray& body) {
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 address needs brackets before a port is added: "::1" with port 8443 becomes
    // "[::1]:8443".
    if (host.contains(':')) host = '[' + host + ']';
    if (target.port != (target.encrypted ? 443 : 80)) {
        host += ':' + QByteArray::number(target.port);
    }
    // A space would end the path early in the request line.
    if (!isSafeHeaderText(path) || path.contains(' ') || !isSafeHeaderText(host)) return std::nullopt;
    QByteArray bytes;
    bytes.reserve(512 + body.size());
    bytes += method.toByteArray() + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : fields) {
        if (name.isEmpty() || name.contains(':') || !isSafeHeaderText(name) || !isSafeHeaderText(value)) {
            return std::nullopt;
        }
        bytes += name + ": " + value + "\r\n";
    }
    // An empty POST still states a length of 0, so the server does not have to guess whether a
    // body follows.
    if (!body.isEmpty() || method == "POST") bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "\r\n";
    bytes += body;
    return bytes;
}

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
    connect(&m_transferTimer, &QTimer::timeout, this, [this] {
        // Set before end(), after which isFinished() is true. Both timers end as timedOut, and
        // this flag tells the overall limit from an idle connection.
        m_ranOutOfTime = !isFinished();
        end(Ending::timedOut);
    });
    // The overall time runs from construction, so a delay before start() counts; the idle timer
    // begins in start().
    m_transferTimer.start(transferTimeout);
}

GatewayExchange::~GatewayExchange() {
    // Released first: destroying the stop callback waits for one running on another thread, so it
    // cannot reach an object already half destroyed.
    m_onStop.reset();
    if (m_socket) m_socket->disconnect(this);
}

void GatewayExchange::setBodySink(BodySink sink) {
    m_bodySink = std::move(sink);
    // The new reader keeps the limit but starts from nothing, so bytes fed to the old one would be
    // lost.
    m_reader = GatewayResponseReader(m_reader.limit(), GatewayResponseReader::Body::streamed);
}

void GatewayExchange::cancelOn(std::stop_token stop) {
    // The callback runs on whichever thread requests the stop, while socket and timers belong to
    // this object's thread, hence the queued call. If the stop was requested earlier, it runs
    // right here.
    m_onStop.emplace(std::move(stop), [this] {
        if (QThread::currentThread() == thread()) {
            cancel();
        } else {
            QMetaObject::invokeMethod(this, &GatewayExchange::cancel, Qt::QueuedConnection);
        }
    });
}

void GatewayExchange::start(const Target& target) {
    if (isFinished()) return;  // cancelled before it began
    QSslSocket* socket = m_socket.get();
    const auto progress = [this] {
        if (!isFinished()) m_idleTimer.start(m_idleTimeout);
    };
    connect(socket, &QSslSocket::readyRead, this, [this] { readAvailable(); });
    connect(socket, &QSslSocket::bytesWritten, this, progress);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, progress);
    connect(socket, &QSslSocket::disconnected, this, [this] { connectionEnded(); });
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the server may be the regular end of a body without a stated length, so
        // connectionEnded() decides.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            connectionEnded();
            return;
        }
        if (m_socketError == QAbstractSocket::UnknownSocketError) {
            m_socketError = error;
            m_socketErrorText = m_socket->errorString();
        }
        end(Ending::failed);
    });
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // The errors are only collected. As they are not ignored, the handshake fails and
        // errorOccurred ends the exchange.
        for (const QSslError& error : errors) m_tlsErrors << error.errorString();
    });
    m_idleTimer.start(m_idleTimeout);
    // A reused socket is already connected, so no connection signal will come to trigger the
    // write.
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
        // True only for the chunk that completes the head, so status and head check are judged
        // once and before any body reaches the sink.
        if (!headWasRead && m_reader.headRead()) {
            // A redirect is never followed, whatever its body.
            if (m_reader.status() >= 300 && m_reader.status() <= 399) {
                end(Ending::redirect);
                return;
            }
            if (m_headCheck && !m_headCheck(m_reader)) {
                end(Ending::refused);
                return;
            }
        }
        // Comes before the state is examined, so the last piece reaches the sink before the
        // exchange completes.
        if (m_bodySink && !m_reader.body().isEmpty() && !m_bodySink(m_reader.takeBody())) {
            end(Ending::refused);
            return;
        }
        switch (m_reader.state()) {
            case GatewayResponseReader::State::done:
                // Bytes beyond the reply belong to no request: if 480 of 500 bytes were used, the
                // other 20 bar the connection from reuse.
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
    // Data may still be buffered when the close is reported, so it is read before the reader
    // learns that the stream has ended.
    readAvailable();
    if (isFinished()) return;
    m_reader.endOfStream();
    if (m_reader.state() == GatewayResponseReader::State::done) {
        end(Ending::complete);
        return;
    }
    if (m_socketError == QAbstractSocket::UnknownSocketError) {
        m_socketError = QAbstractSocket::RemoteHostClosedError;
        m_socketErrorText = QStringLiteral("The remote host closed the connection");
    }
    end(Ending::failed);
}

bool GatewayExchange::endedOnStaleConnection() const {
    // The connection was reused and failed with a socket error before one byte of reply came, the
    // pattern of a server that had closed it while idle.
    return m_reused && m_ending == Ending::failed && !m_received &&
           m_socketError != QAbstractSocket::UnknownSocketError;
}

GatewaySocket GatewayExchange::takeReusableConnection() {
    if (m_ending != Ending::complete || !m_reader.keepsConnection() || m_extraBytes || !m_socket ||
        m_socket->state() != QAbstractSocket::ConnectedState) {
        return nullptr;
    }
    m_socket->disconnect(this);
    // Ownership passes to the caller, so a second call finds no socket and returns null.
    return std::move(m_socket);
}

void GatewayExchange::end(Ending ending) {
    if (isFinished()) return;
    // Set before the socket is aborted, so signals or timers that follow find the exchange
    // finished and cannot change its ending.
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
