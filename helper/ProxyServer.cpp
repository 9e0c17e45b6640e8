#include "ProxyServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv::helper {

namespace {

const QString kEnable = QStringLiteral("enableWithPort:reply:");
const QString kRestore = QStringLiteral("restoreWithReply:");
const QString kIsApplied = QStringLiteral("isAppliedWithReply:");

// An integral JSON number that fits a signed 64-bit integer.
std::optional<qint64> integerOf(const QJsonValue& value) {
    const auto variant = value.toVariant();
    if (variant.typeId() != QMetaType::LongLong) return std::nullopt;
    return variant.toLongLong();
}

}  // namespace

// Hands each accepted descriptor over as it is, before anything reads it.
class ProxyServer::Listener final : public QLocalServer {
public:
    explicit Listener(ProxyServer& server) : m_server(server) {}

protected:
    void incomingConnection(quintptr socketDescriptor) override { m_server.accepted(int(socketDescriptor)); }

private:
    ProxyServer& m_server;
};

ProxyConnection::ProxyConnection(ClientChannel* channel, AdmittedPeer peer, std::shared_ptr<ClientLease> lease,
                                 ProxyController& controller, QObject* parent)
    : QObject(parent), m_channel(channel), m_peer(std::move(peer)), m_lease(std::move(lease)), m_controller(controller) {
    m_channel->setParent(this);
    connect(&m_controller, &ProxyController::leaseStale, this, [this](const std::shared_ptr<ClientLease>& stale) {
        if (stale != m_lease) return;
        m_closing = true;
        closeWhenAnswered();
    });
    m_channel->startReading([this](platform::SenderCredentials::Receipt receipt) { receive(std::move(receipt)); });
}

void ProxyConnection::receive(platform::SenderCredentials::Receipt receipt) {
    if (!m_channel) return;
    // A hang-up, a read error, passed descriptors, or bytes of anyone but
    // the admitted process (a child that kept the socket, say) end it all.
    if (receipt.status != platform::SenderCredentials::Status::Data || !receipt.sender ||
        !m_peer.sent(*receipt.sender)) {
        return drop();
    }
    m_codec.append(receipt.bytes);
    QByteArray payload;
    for (;;) {
        const auto status = m_codec.next(payload);
        if (status == platform::FrameCodec::Status::NeedMore) return;
        if (status == platform::FrameCodec::Status::Malformed) return drop();
        handle(payload);
        if (!m_channel) return;
    }
}

void ProxyConnection::handle(const QByteArray& payload) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(payload, &error);
    const auto message = document.object();
    const auto id = integerOf(message.value(QStringLiteral("id")));
    const auto call = message.value(QStringLiteral("call")).toString();
    if (error.error != QJsonParseError::NoError || !document.isObject() || !id ||
        (call != kEnable && call != kRestore && call != kIsApplied)) {
        return drop();
    }
    qint64 port = 0;
    if (call == kEnable) {
        const auto value = integerOf(message.value(QStringLiteral("port")));
        if (!value) return drop();
        port = *value;
    }
    if (++m_unanswered > kMaximumUnanswered) return drop();
    answer(*id, call, port);
}

QCoro::Task<void> ProxyConnection::answer(qint64 id, QString call, qint64 port) {
    const QPointer<ProxyConnection> self(this);
    const auto lease = m_lease;
    auto& controller = m_controller;
    QJsonObject reply{{QStringLiteral("id"), id}};
    if (call == kIsApplied) {
        const bool applied = co_await controller.isApplied(lease);
        reply.insert(QStringLiteral("applied"), applied);
    } else {
        // Each co_await in a statement of its own: GCC mishandles the
        // temporaries of co_await inside a conditional expression.
        ProxyController::Reply text;
        if (call == kEnable) {
            text = co_await controller.enable(port, lease);
        } else {
            text = co_await controller.restore(lease);
        }
        reply.insert(QStringLiteral("error"), text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null));
    }
    if (!self || !self->m_channel) co_return;
    --self->m_unanswered;
    self->m_channel->write(platform::FrameCodec::encode(reply));
    self->closeWhenAnswered();
}

void ProxyConnection::closeWhenAnswered() {
    if (!m_closing || m_unanswered != 0 || !m_channel) return;
    // The channel outlives this object until its last reply is written.
    ClientChannel* channel = m_channel;
    m_channel = nullptr;
    channel->setParent(parent());
    channel->closeWhenWritten();
    closeLease();
    deleteLater();
}

void ProxyConnection::drop() {
    if (!m_channel) return;
    ClientChannel* channel = m_channel;
    m_channel = nullptr;
    channel->abort();
    closeLease();
    deleteLater();
}

void ProxyConnection::closeLease() {
    if (!m_lease->close()) return;
    // Not awaited: the disconnect runs in the controller's chain.
    m_controller.disconnected(m_lease);
}

ProxyServer::ProxyServer(ProxyController& controller, const ConsoleMonitor& console,
                         std::shared_ptr<const PeerCheck> check, QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_console(console),
      m_check(std::move(check)),
      m_listener(std::make_unique<Listener>(*this)) {
    m_checks.setObjectName(QStringLiteral("tessiv.proxy-helper.admission"));
    // More than one, so that a check stuck on a slow file system cannot hold
    // up every later one; the deadline ends each connection in any case.
    m_checks.setMaxThreadCount(4);
}

ProxyServer::~ProxyServer() {
    // Checks still running give up at their next block.
    m_stopping->store(true);
    m_checks.clear();
    m_checks.waitForDone();
}

bool ProxyServer::listenOnDescriptor(int fd) {
    // Accepted sockets inherit the stamping of senders from the listener.
    return m_listener->listen(qintptr(fd)) && platform::SenderCredentials::enable(int(m_listener->socketDescriptor()));
}

bool ProxyServer::listenOnPath(const QString& path) {
    QLocalServer::removeServer(path);
    if (!m_listener->listen(path)) return false;
    return platform::SenderCredentials::enable(int(m_listener->socketDescriptor())) &&
           ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

void ProxyServer::close() {
    m_listener->close();
}

void ProxyServer::accepted(int fd) {
    auto* channel = new ClientChannel(fd, this);
    // The user first, from the kernel's record of the connection: any other
    // user is refused before a single file is looked at.
    const auto peer = platform::PeerCredentials::of(fd);
    const auto console = m_console.activeConsoleUID();
    if (!peer || !console || peer->uid != *console || m_checking >= kMaximumChecks) return channel->abort();
    auto candidate = PeerCheck::identify(fd);
    if (!candidate) return channel->abort();
    admit(channel, std::move(*candidate));
}

QCoro::Task<void> ProxyServer::admit(ClientChannel* channel, PeerCandidate candidate) {
    const QPointer<ProxyServer> self(this);
    const QPointer<ClientChannel> pending(channel);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    // The deadline refuses the connection even while its check still runs.
    auto* deadline = new QTimer(channel);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, channel, [channel, expired] {
        expired->store(true);
        channel->abort();
    });
    deadline->start(kAdmissionDeadline);
    ++m_checking;
    auto future = QtConcurrent::run(&m_checks, [check = m_check, stopping = m_stopping, candidate,
                                                expired]() -> std::optional<AdmittedPeer> {
        return check->verify(candidate, [&] { return expired->load() || stopping->load(); });
    });
    auto admitted = co_await future;
    if (!self) co_return;
    --m_checking;
    if (!pending || expired->load()) co_return;
    delete deadline;
    const auto console = m_console.activeConsoleUID();
    if (!admitted || !console || admitted->uid() != *console) {
        pending->abort();
        co_return;
    }
    const uid_t uid = admitted->uid();
    new ProxyConnection(pending, std::move(*admitted), std::make_shared<ClientLease>(uid), m_controller, this);
}

}  // namespace tessiv::helper
