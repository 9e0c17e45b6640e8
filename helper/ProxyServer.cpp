#include "ProxyServer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <sys/stat.h>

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

ProxyConnection::ProxyConnection(QLocalSocket* socket, std::shared_ptr<ClientLease> lease,
                                 ProxyController& controller, QObject* parent)
    : QObject(parent), m_socket(socket), m_lease(std::move(lease)), m_controller(controller) {
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &ProxyConnection::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, &ProxyConnection::drop);
    connect(&m_controller, &ProxyController::leaseStale, this, [this](const std::shared_ptr<ClientLease>& stale) {
        if (stale != m_lease) return;
        m_closing = true;
        closeWhenAnswered();
    });
    readFrames();
}

void ProxyConnection::readFrames() {
    m_codec.append(m_socket->readAll());
    QByteArray payload;
    for (;;) {
        const auto status = m_codec.next(payload);
        if (status == platform::FrameCodec::Status::NeedMore) return;
        if (status == platform::FrameCodec::Status::Malformed) return drop();
        handle(payload);
        if (!m_socket) return;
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
    if (!self || !self->m_socket) co_return;
    --self->m_unanswered;
    self->m_socket->write(platform::FrameCodec::encode(reply));
    self->closeWhenAnswered();
}

void ProxyConnection::closeWhenAnswered() {
    if (m_closing && m_unanswered == 0 && m_socket) {
        m_socket->flush();
        m_socket->disconnectFromServer();
    }
}

void ProxyConnection::drop() {
    if (!m_socket) return;
    auto* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    closeLease();
    deleteLater();
}

void ProxyConnection::closeLease() {
    if (!m_lease->close()) return;
    // Not awaited: the disconnect runs in the controller's chain.
    m_controller.disconnected(m_lease);
}

ProxyServer::ProxyServer(ProxyController& controller, const ConsoleMonitor& console, PeerCheck check, QObject* parent)
    : QObject(parent), m_controller(controller), m_console(console), m_check(std::move(check)) {
    connect(&m_server, &QLocalServer::newConnection, this, &ProxyServer::admit);
}

bool ProxyServer::listenOnDescriptor(int fd) {
    return m_server.listen(qintptr(fd));
}

bool ProxyServer::listenOnPath(const QString& path) {
    QLocalServer::removeServer(path);
    if (!m_server.listen(path)) return false;
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

void ProxyServer::close() {
    m_server.close();
}

void ProxyServer::admit() {
    while (auto* socket = m_server.nextPendingConnection()) {
        const auto uid = m_check.admit(int(socket->socketDescriptor()));
        const auto console = m_console.activeConsoleUID();
        if (!uid || !console || *uid != *console) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new ProxyConnection(socket, std::make_shared<ClientLease>(*uid), m_controller, this);
    }
}

}  // namespace tessiv::helper
