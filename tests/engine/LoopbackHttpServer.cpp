/*
 * Serves canned HTTP replies over loopback, one request per connection, with the reply chosen by
 * the request path. The constructor starts listening and hooks up each new socket; incoming bytes
 * gather until the blank line that ends the headers, then the request line is logged and serve
 * writes the reply and closes. All of it is driven by signals, so the owning thread needs a
 * running event loop.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tessiv::testing {
namespace {

constexpr qint64 kChunk = 256 * 1024;

// Takes the absolute offset, so a chunked body matches pattern() across chunk borders: the second
// chunk starts at 262144, and 262144 % 26 is 12, which gives 'm'.
char patternByte(qint64 offset) { return char('a' + offset % 26); }

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QTcpServer(parent) {
    // Port 0 lets the system pick a free port, which url() reads back.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                // The request has been answered by now, so later bytes are drained and dropped
                // instead of being served again.
                if (head->contains("\r\n\r\n")) {
                    socket->readAll();
                    return;
                }
                *head += socket->readAll();
                if (!head->contains("\r\n\r\n")) return;
                const QByteArray line = head->left(head->indexOf("\r\n"));
                m_requestLines.append(line);
                serve(socket, line);
            });
        }
    });
}

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QByteArray LoopbackHttpServer::pattern(qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[qsizetype(i)] = patternByte(i);
    return bytes;
}

void LoopbackHttpServer::serve(QTcpSocket* socket, const QByteArray& requestLine) {
    const QByteArrayList parts = requestLine.split(' ');
    const QByteArray path = parts.value(1);
    if (path == "/generate_204") {
        // With the socket as context, the callback is dropped if the socket is deleted during the
        // pause.
        QTimer::singleShot(m_pauseMs, socket, [socket] {
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
        return;
    }
    if (path.startsWith("/status/")) {
        socket->write("HTTP/1.1 " + path.mid(8) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    if (!path.startsWith("/bytes/")) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const qint64 size = path.mid(7).toLongLong();
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
    // Sends in chunks as the socket drains, so large bodies stay out of memory.
    auto sent = std::make_shared<qint64>(0);
    auto more = [socket, size, sent] {
        while (*sent < size && socket->bytesToWrite() < kChunk) {
            const qint64 n = std::min(kChunk, size - *sent);
            QByteArray chunk(qsizetype(n), Qt::Uninitialized);
            for (qint64 i = 0; i < n; ++i) chunk[qsizetype(i)] = patternByte(*sent + i);
            socket->write(chunk);
            *sent += n;
        }
        // Waits for an empty buffer before closing. With n = 0 the loop is skipped and the
        // header's own bytesWritten signal brings control back here.
        if (*sent >= size && socket->bytesToWrite() == 0) socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

}  // namespace tessiv::testing
