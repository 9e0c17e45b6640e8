/*
 * Talks to a daemon over a local socket to set and restore the system proxy, and gets that
 * daemon's units registered first. prepareForConnection() belongs before enable(), which accepts
 * nothing but an enabled service. A request goes through acquireConnection() and send(), which
 * files a PendingReply under a fresh id; readReplies() matches answers to it, and dropConnection()
 * fails those still waiting. Two flags are shared: m_isChangingLease keeps enabling, restoring and
 * registering from overlapping, and m_mayOwnLease records that a change may be in force until a
 * restore succeeds.
 */
#include "connection/ProxyHelperClient.h"

#include "ui/Localization.h"

#include "codesign/CodeRequirement.h"
#include "ipc/PeerCredentials.h"

#include "TessivDeployment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcorolocalsocket.h>
#include <qcoro/qcorosignal.h>

#include <sys/stat.h>

namespace tessiv {

Q_LOGGING_CATEGORY(lcRegistration, "local.tessiv.macos.proxy.registration")

using platform::ServiceRegistration;

// One message sent: completes once, with the reply or an error, whichever of
// delivery and the time limit comes first; later ones are dropped.
class ProxyHelperClient::PendingReply final : public QObject {
    Q_OBJECT
public:
    // expectedKey names the field whose type readReplies() checks before delivering. The limit
    // runs from construction, so it covers sending as well as waiting.
    PendingReply(QString expectedKey, int limitMilliseconds) : expected(std::move(expectedKey)) {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { finish(HelperError::Kind::responseTimeout); });
        timer.start(limitMilliseconds);
    }
    void deliver(const QJsonObject& message) {
        if (done) return;
        reply = message;
        done = true;
        timer.stop();
        Q_EMIT finished();
    }
    void finish(HelperError::Kind kind) {
        if (done) return;
        failure = kind;
        done = true;
        timer.stop();
        Q_EMIT finished();
    }

    QString expected;
    QTimer timer;
    bool done = false;
    std::optional<QJsonObject> reply;
    std::optional<HelperError::Kind> failure;

Q_SIGNALS:
    void finished();
};

// Marks an operation other than the applied query as in flight.
class ProxyHelperClient::ChangeGuard {
public:
    explicit ChangeGuard(ProxyHelperClient* client) : m_client(client) {
        // Throwing from the constructor means the destructor does not run, so the flag stays set
        // for the operation that holds it.
        if (client->m_isChangingLease) throw client->error(HelperError::Kind::operationInProgress);
        client->m_isChangingLease = true;
    }
    ~ChangeGuard() {
        if (m_client) m_client->m_isChangingLease = false;
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    // A guard can sit in a suspended coroutine while the client is destroyed; the pointer is then
    // null and the destructor leaves the flag alone.
    QPointer<ProxyHelperClient> m_client;
};

namespace {

// Not (or no longer) known to the service manager: a registration may follow.
bool isUnregistered(long status) {
    return status == ServiceRegistration::kNotRegistered || status == ServiceRegistration::kNotFound;
}

}  // namespace

// Without a service name the result is empty; a missing requirement is kept as an empty string. A
// service named a.b gives the socket path /run/a.b.sock.
std::optional<ProxyHelperClient::Configuration> ProxyHelperClient::configuration(const platform::AppInfo& info,
                                                                                 const QString& applicationDirectory,
                                                                                 const QString& displayName) {
    const auto service = info.string(QStringLiteral("TessivProxyService"));
    if (!service || service->isEmpty()) return std::nullopt;
    const auto requirement = info.string(QStringLiteral("TessivProxyServerRequirement"));
    return Configuration{*service, requirement && !requirement->isEmpty() ? *requirement : QString(),
                         QStringLiteral("/run/") + *service + QStringLiteral(".sock"),
                         applicationDirectory + QStringLiteral("/share/tessiv/systemd"), displayName};
}

ProxyHelperClient::ProxyHelperClient(Configuration configuration, std::shared_ptr<ServiceRegistration> registration,
                                     QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_registration(std::move(registration)) {
    // Compiled once and kept as a yes or no; prepareForConnection() and acquireConnection() refuse
    // to go on when it failed.
    m_hasValidServerRequirement =
        platform::CodeRequirement::compile(m_configuration.serverRequirement,
                                           QByteArray::fromHex(deployment::kCodeSigningAnchorHex))
            .has_value();
}

ProxyHelperClient::~ProxyHelperClient() {
    dropConnection();
}

HelperError ProxyHelperClient::error(HelperError::Kind kind, const QString& text) const {
    return HelperError(kind, m_configuration.displayName, text);
}

QString ProxyHelperClient::socketUnitPath() const {
    return m_configuration.unitDirectory + u'/' + m_configuration.machService + QStringLiteral(".socket");
}

QStringList ProxyHelperClient::unitFiles(const Configuration& configuration) {
    const auto base = configuration.unitDirectory + u'/' + configuration.machService;
    return {base + QStringLiteral(".socket"), base + QStringLiteral(".service")};
}

ProxyHelperClient::Question ProxyHelperClient::registrationQuestion() const {
    const auto& name = m_configuration.displayName;
    return {localized(QStringLiteral("允许 ") + name + QStringLiteral(" 管理系统代理？"),
                      QStringLiteral("Allow ") + name + QStringLiteral(" to manage the system proxy?")),
            localized(QStringLiteral("连接时，") + name + QStringLiteral(" 会更改 Linux 的代理设置。断开后，会恢复连接前的设置。"),
                      name + QStringLiteral(" changes Linux proxy settings when you connect and restores your previous "
                                            "settings when you disconnect.")),
            localized(QStringLiteral("继续"), QStringLiteral("Continue")),
            localized(QStringLiteral("取消"), QStringLiteral("Cancel"))};
}

QCoro::Task<bool> ProxyHelperClient::isEnabled() {
    const long status = co_await m_registration->status();
    co_return status == ServiceRegistration::kEnabled;
}

// Asks the daemon to apply the proxy on the given port. It does not register anything: a service
// that is not enabled ends the call with an error.
QCoro::Task<void> ProxyHelperClient::enable(qint64 port) {
    if (port < 1 || port > 65535) throw error(HelperError::Kind::invalidPort);
    const ChangeGuard guard(this);
    const long status = co_await m_registration->status();
    if (status == ServiceRegistration::kRequiresApproval) throw error(HelperError::Kind::approvalRequired);
    if (status != ServiceRegistration::kEnabled) throw error(HelperError::Kind::registrationStateChanged);
    co_await acquireConnection();
    // Set before the request goes out: if the reply is lost or late, the daemon may still have
    // made the change, and restoreLease() must not skip it.
    m_mayOwnLease = true;
    const QJsonObject request{{QStringLiteral("call"), QStringLiteral("enableWithPort:reply:")},
                              {QStringLiteral("port"), port}};
    const auto reply = co_await send(request);
    if (reply.value(QStringLiteral("error")).isString()) {
        throw error(HelperError::Kind::serviceRejected, reply.value(QStringLiteral("error")).toString());
    }
}

// Runs an operation under the guard and rethrows its error. The callable is taken by value so that
// it stays alive in this frame while its task is suspended.
QCoro::Task<void> ProxyHelperClient::change(std::function<QCoro::Task<void>()> operation, bool pointToSettings) {
    try {
        const ChangeGuard guard(this);
        // Made only under the guard: a task runs as soon as it is made.
        auto task = operation();
        co_await task;
    } catch (const HelperError& e) {
        // Unwinding has already released the guard here, so a retry started from openSettings is
        // not refused as in progress.
        if (e.kind() == HelperError::Kind::approvalRequired && pointToSettings && openSettings) openSettings();
        throw;
    }
}

QCoro::Task<void> ProxyHelperClient::restore(bool openSettingsIfNeeded) {
    return change([this, openSettingsIfNeeded] { return restoreLease(openSettingsIfNeeded); }, openSettingsIfNeeded);
}

// With no lease and no enabled service there is nothing to undo, and the call returns quietly.
// checkApproval turns a needed approval into an error even then. A possible lease makes it try
// whatever the status, except for a needed approval, which throws.
QCoro::Task<void> ProxyHelperClient::restoreLease(bool checkApproval) {
    const long status = co_await m_registration->status();
    if ((checkApproval || m_mayOwnLease) && status == ServiceRegistration::kRequiresApproval) {
        throw error(HelperError::Kind::approvalRequired);
    }
    if (!m_mayOwnLease && status != ServiceRegistration::kEnabled) co_return;
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block, and the status is read again below.
    std::optional<HelperError> failure;
    try {
        co_await acquireConnection();
        const QJsonObject request{{QStringLiteral("call"), QStringLiteral("restoreWithReply:")}};
        const auto reply = co_await send(request);
        if (reply.value(QStringLiteral("error")).isString()) {
            throw error(HelperError::Kind::serviceRejected, reply.value(QStringLiteral("error")).toString());
        }
    } catch (const HelperError& e) {
        failure = e;
    }
    // An approval found to be needed now takes precedence over the original error. Either throw
    // leaves m_mayOwnLease as it was, so a later restore can still undo the lease.
    if (failure) {
        const long statusNow = co_await m_registration->status();
        if (statusNow == ServiceRegistration::kRequiresApproval) {
            throw error(HelperError::Kind::approvalRequired);
        }
        throw *failure;
    }
    // Ends this connection's lease: the next enable runs under a new one.
    m_mayOwnLease = false;
    dropConnection();
}

// Without a possible lease the answer is false and the daemon is not contacted. No ChangeGuard is
// taken, so a change in progress does not make this call throw operationInProgress.
QCoro::Task<bool> ProxyHelperClient::isApplied() {
    if (!m_mayOwnLease) co_return false;
    co_await acquireConnection();
    const QJsonObject request{{QStringLiteral("call"), QStringLiteral("isAppliedWithReply:")}};
    const auto reply = co_await send(request);
    co_return reply.value(QStringLiteral("applied")).toBool();
}

// Brings the service to enabled or throws the reason. The installation is checked first, so a
// missing socket unit ends the call before any question is shown.
QCoro::Task<void> ProxyHelperClient::prepareForConnection() {
    if (!m_hasValidServerRequirement || !QFileInfo::exists(socketUnitPath())) {
        throw error(HelperError::Kind::installationUnavailable);
    }
    const long status = co_await m_registration->status();
    const bool needed = isUnregistered(status);
    // After an update the registered units may still name the replaced
    // directory's daemon: they are registered again the same way.
    const bool changed = status == ServiceRegistration::kEnabled && co_await m_registration->unitsChanged();
    if (needed || changed) {
        bool confirmed = false;
        // With no confirmRegistration set, confirmed stays false, which counts as a refusal:
        // nothing is registered without a yes.
        if (confirmRegistration) confirmed = co_await confirmRegistration();
        if (!confirmed) throw error(HelperError::Kind::registrationCancelled);
    }
    if (changed) {
        auto reregistration = change([this] { return reregister(); }, true);
        co_await reregistration;
        co_return;
    }
    // Runs even if no registration was needed, since a service waiting for approval must still end
    // in approvalRequired and open the settings.
    auto preparation = change([this, needed] { return prepareForEnable(needed); }, true);
    co_await preparation;
}

QCoro::Task<void> ProxyHelperClient::reregister() {
    qCInfo(lcRegistration, "Registering the proxy helper's changed units again");
    // The daemon behind the current connection is about to stop.
    dropConnection();
    const auto outcome = co_await m_registration->reregisterService();
    const long after = co_await m_registration->status();
    if (!outcome.registered) {
        qCCritical(lcRegistration, "Service re-registration returned %s / %ld", qPrintable(outcome.domain), outcome.code);
        throw error(outcome.approvalRequired ? HelperError::Kind::approvalRequired
                                             : HelperError::Kind::registrationFailed);
    }
    if (after == ServiceRegistration::kRequiresApproval) throw error(HelperError::Kind::approvalRequired);
    if (after != ServiceRegistration::kEnabled) throw error(HelperError::Kind::registrationStateChanged);
}

QCoro::Task<void> ProxyHelperClient::prepareForEnable(bool acceptsRegistration) {
    // Anything but enabled ends the preparation with the reason.
    auto verdict = [this](long status) {
        if (status == ServiceRegistration::kEnabled) return;
        if (status == ServiceRegistration::kRequiresApproval) throw error(HelperError::Kind::approvalRequired);
        throw error(HelperError::Kind::registrationStateChanged);
    };
    // Read again, as the status may have changed since the caller looked. If the service became
    // unregistered and the user was not asked, acceptsRegistration is false and verdict() throws
    // registrationStateChanged instead of registering.
    const long status = co_await m_registration->status();
    if (!isUnregistered(status) || !acceptsRegistration) {
        verdict(status);
        co_return;
    }
    qCInfo(lcRegistration, "Registering proxy helper from service status %ld", status);
    const auto outcome = co_await m_registration->registerService();
    const long after = co_await m_registration->status();
    if (!outcome.registered) {
        qCCritical(lcRegistration, "Service registration returned %s / %ld", qPrintable(outcome.domain), outcome.code);
        // A reported failure counts only if the service is still unregistered; otherwise the
        // status decides, so a failure with status enabled passes.
        if (isUnregistered(after)) {
            throw error(outcome.approvalRequired ? HelperError::Kind::approvalRequired
                                                 : HelperError::Kind::registrationFailed);
        }
    }
    verdict(after);
}

QCoro::Task<void> ProxyHelperClient::acquireConnection() {
    if (m_socket) co_return;
    if (!m_hasValidServerRequirement) throw error(HelperError::Kind::installationUnavailable);
    auto* socket = new QLocalSocket(this);
    m_socket = socket;
    auto wrapped = qCoro(socket);
    const bool connected = co_await wrapped.connectToServer(
        m_configuration.socketPath, QIODevice::ReadWrite, std::chrono::milliseconds(m_configuration.replyLimitMilliseconds));
    // During the wait dropConnection() may have cleared m_socket, or a later call set a new one.
    // Just the address is compared, as the old socket may be gone.
    if (m_socket != socket) throw error(HelperError::Kind::communicationFailed);
    if (!connected || !serverIsTrusted()) {
        dropConnection();
        throw error(HelperError::Kind::communicationFailed);
    }
    connect(socket, &QLocalSocket::readyRead, this, &ProxyHelperClient::readReplies);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (m_socket == socket) dropConnection();
    });
}

bool ProxyHelperClient::serverIsTrusted() const {
    // Only root may serve the socket, from a place only root can change.
    const auto peer = platform::PeerCredentials::of(int(m_socket->socketDescriptor()));
    if (!peer || peer->uid != 0) return false;
    struct stat info {};
    const auto path = QFile::encodeName(m_configuration.socketPath);
    // lstat does not follow links, so a symbolic link at the path fails the S_ISSOCK test whatever
    // it points to.
    if (::lstat(path.constData(), &info) != 0 || info.st_uid != 0 || !S_ISSOCK(info.st_mode)) return false;
    const auto directory = QFile::encodeName(QFileInfo(m_configuration.socketPath).absolutePath());
    // Neither group nor others may write to the directory: 0755 & 0022 is 0 and passes, while 0775
    // leaves 0020 and is refused.
    return ::lstat(directory.constData(), &info) == 0 && info.st_uid == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Sends one request and waits for its reply. Callers run acquireConnection() first, as m_socket is
// used without a check. The fresh id ties reply to request, so several calls can wait at once.
QCoro::Task<QJsonObject> ProxyHelperClient::send(QJsonObject message) {
    const qint64 id = ++m_nextId;
    message.insert(QStringLiteral("id"), id);
    const auto expected = message.value(QStringLiteral("call")).toString() == u"isAppliedWithReply:"
                              ? QStringLiteral("applied")
                              : QStringLiteral("error");
    auto* pending = new PendingReply(expected, m_configuration.replyLimitMilliseconds);
    // Entered before the write, so readReplies() finds the entry when the answer comes.
    m_pending[id] = pending;
    m_socket->write(platform::FrameCodec::encode(message));
    // A named awaitable: GCC 12 may end a temporary's life inside co_await.
    auto finished = qCoro(pending, &PendingReply::finished);
    co_await finished;
    m_pending.erase(id);
    const auto reply = pending->reply;
    const auto failure = pending->failure;
    pending->deleteLater();
    if (failure) throw error(*failure);
    co_return *reply;
}

// Data may arrive as part of a frame or as several at once: m_codec buffers it, and the loop takes
// out frames until more is needed. A frame that breaks the rules drops the connection, which also
// fails the other waiting calls.
void ProxyHelperClient::readReplies() {
    if (!m_socket) return;
    m_codec.append(m_socket->readAll());
    QByteArray payload;
    for (;;) {
        const auto status = m_codec.next(payload);
        if (status == platform::FrameCodec::Status::NeedMore) return;
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Converting to QString is what runs the decoder, and hasError() tells something only
        // after that; text itself is not used further.
        const QString text = utf8.decode(payload);
        const auto document = QJsonDocument::fromJson(payload);
        const auto reply = document.object();
        // A whole number in JSON becomes a LongLong variant; a missing id, a string or 1.5 does
        // not.
        const auto id = reply.value(QStringLiteral("id")).toVariant();
        if (status == platform::FrameCodec::Status::Malformed || utf8.hasError() || !document.isObject() ||
            id.typeId() != QMetaType::LongLong) {
            return dropConnection();
        }
        const auto it = m_pending.find(id.toLongLong());
        // With m_nextId at 5, a reply to 3 that has no entry is skipped, while an id of 0 or 6
        // drops the connection.
        if (it == m_pending.end() || !it->second) {
            // A reply whose call already timed out is dropped; an id never
            // sent means the stream cannot be trusted.
            if (id.toLongLong() >= 1 && id.toLongLong() <= m_nextId) continue;
            return dropConnection();
        }
        const auto value = reply.value(it->second->expected);
        // An absent field reads as undefined, which is neither null, string nor bool, so it is
        // refused too.
        const bool typed = it->second->expected == u"applied" ? value.isBool() : (value.isNull() || value.isString());
        if (!typed) return dropConnection();
        it->second->deliver(reply);
    }
}

void ProxyHelperClient::dropConnection() {
    // Taken out of m_pending first, so the loop is unaffected by whatever the slots of finished()
    // do to the map.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, reply] : pending) {
        if (reply) reply->finish(HelperError::Kind::communicationFailed);
    }
    if (!m_socket) return;
    auto* socket = m_socket;
    m_socket = nullptr;
    // Bytes of a half-received frame must not run into the next connection's data.
    m_codec = platform::FrameCodec();
    // This object's slots are cut off before abort(), which can emit disconnected. The deletion is
    // deferred because readReplies(), run by this socket's own signal, can be the caller.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

}  // namespace tessiv

#include "ProxyHelperClient.moc"
