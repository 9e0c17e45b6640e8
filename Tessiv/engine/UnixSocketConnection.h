#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

namespace tessiv {

// A non-blocking stream connection to a Unix-domain socket, driven by the
// event loop of the thread it lives on. The controller requests and the
// traffic stream each open one; nothing blocks and the descriptor is closed
// on exec and by close() or destruction.
class UnixSocketConnection final : public QObject {
    Q_OBJECT
public:
    explicit UnixSocketConnection(QObject* parent = nullptr) : QObject(parent) {}
    ~UnixSocketConnection() override;
    UnixSocketConnection(const UnixSocketConnection&) = delete;
    UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

    // Connects at once. False when the socket is missing, refuses, cannot
    // take another client now, or the path does not fit an address.
    bool open(const QString& path);

    // Sends all bytes in order; sent() follows once they are out, or
    // failed() when the peer is gone.
    void send(const QByteArray& bytes);

    // Delivers each receive of at most `maxBytes` through received(), then
    // ended() once the peer closes (or an error ends the stream).
    void startReceiving(qsizetype maxBytes);

    // Closes the descriptor; no signal follows.
    void close();

    bool isOpen() const { return m_fd >= 0; }

Q_SIGNALS:
    void sent();
    void failed();
    void received(const QByteArray& bytes);
    void ended(bool error);

private:
    void writeSome();
    void readSome();

    int m_fd = -1;
    QByteArray m_outgoing;
    qsizetype m_maxReceive = 0;
    QPointer<QSocketNotifier> m_readNotifier;
    QPointer<QSocketNotifier> m_writeNotifier;
};

}  // namespace tessiv
