#pragma once

#include "ClientLease.h"
#include "ConsoleMonitor.h"
#include "PeerCheck.h"
#include "ProxyController.h"

#include "ipc/FrameCodec.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <memory>

namespace tessiv::helper {

// One admitted connection: its lease, its frames, its replies in order.
class ProxyConnection final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaximumUnanswered = 16;

    ProxyConnection(QLocalSocket* socket, std::shared_ptr<ClientLease> lease, ProxyController& controller,
                    QObject* parent = nullptr);

    const std::shared_ptr<ClientLease>& lease() const { return m_lease; }

private:
    void readFrames();
    void handle(const QByteArray& payload);
    QCoro::Task<void> answer(qint64 id, QString call, qint64 port);
    void closeLease();
    void closeWhenAnswered();
    void drop();

    QLocalSocket* m_socket;
    std::shared_ptr<ClientLease> m_lease;
    ProxyController& m_controller;
    platform::FrameCodec m_codec;
    int m_unanswered = 0;
    bool m_closing = false;
};

// The listener on the helper's socket: admits the console user's signed
// application and gives each connection a lease. Refused peers are closed
// without reading anything.
class ProxyServer final : public QObject {
    Q_OBJECT
public:
    ProxyServer(ProxyController& controller, const ConsoleMonitor& console, PeerCheck check, QObject* parent = nullptr);

    // A listener handed over by systemd, or a socket bound here with 0666.
    bool listenOnDescriptor(int fd);
    bool listenOnPath(const QString& path);
    void close();

private:
    void admit();

    ProxyController& m_controller;
    const ConsoleMonitor& m_console;
    PeerCheck m_check;
    QLocalServer m_server;
};

}  // namespace tessiv::helper
