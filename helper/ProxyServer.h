#pragma once

#include "ClientChannel.h"
#include "ClientLease.h"
#include "ConsoleMonitor.h"
#include "PeerCheck.h"
#include "ProxyController.h"

#include "ipc/FrameCodec.h"

#include <QLocalServer>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

namespace tessiv::helper {

// One admitted connection: its lease, its frames, its replies in order.
// Every byte must come from the admitted process; anything else closes it.
class ProxyConnection final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaximumUnanswered = 16;

    ProxyConnection(ClientChannel* channel, AdmittedPeer peer, std::shared_ptr<ClientLease> lease,
                    ProxyController& controller, QObject* parent = nullptr);

    const std::shared_ptr<ClientLease>& lease() const { return m_lease; }

private:
    void receive(platform::SenderCredentials::Receipt receipt);
    void handle(const QByteArray& payload);
    QCoro::Task<void> answer(qint64 id, QString call, qint64 port);
    void closeLease();
    void closeWhenAnswered();
    void drop();

    QPointer<ClientChannel> m_channel;
    AdmittedPeer m_peer;
    std::shared_ptr<ClientLease> m_lease;
    ProxyController& m_controller;
    platform::FrameCodec m_codec;
    int m_unanswered = 0;
    bool m_closing = false;
};

// The listener on the helper's socket: admits the console user's signed
// application and gives each connection a lease. A peer of another user is
// closed at once, before any file is read; the executable of the console
// user's peer is checked on a worker within a deadline. Refused peers are
// closed without reading anything.
class ProxyServer final : public QObject {
    Q_OBJECT
public:
    // Within the client's reply limit of 8 s, with room for the call itself.
    static constexpr std::chrono::milliseconds kAdmissionDeadline{5000};
    static constexpr int kMaximumChecks = 16;

    ProxyServer(ProxyController& controller, const ConsoleMonitor& console, std::shared_ptr<const PeerCheck> check,
                QObject* parent = nullptr);
    ~ProxyServer() override;

    // A listener handed over by systemd, or a socket bound here with 0666.
    bool listenOnDescriptor(int fd);
    bool listenOnPath(const QString& path);
    void close();

private:
    class Listener;

    void accepted(int fd);
    QCoro::Task<void> admit(ClientChannel* channel, PeerCandidate candidate);

    ProxyController& m_controller;
    const ConsoleMonitor& m_console;
    std::shared_ptr<const PeerCheck> m_check;
    std::unique_ptr<Listener> m_listener;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    QThreadPool m_checks;
    int m_checking = 0;
};

}  // namespace tessiv::helper
