/*
 * Turns the system's proxy settings into a small snapshot and answers Qt's proxy queries from it,
 * so that a query never has to read the settings itself. installForApplication() reads once,
 * installs the factory and then watches for changes, each of which starts a background refresh().
 * Both ways of reading pass through snapshotOf() and apply(), which replaces the snapshot under a
 * mutex shared with the factories. select() then chooses a proxy by exception list and scheme.
 */
#include "app/SystemProxyResolver.h"

#include "netconfig/NetConfig.h"
#include "netconfig/NetConfigWatcher.h"
#include "netconfig/ProxyKeys.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace tessiv {

namespace {

// A number that is an integer (a Boolean counts as 0 or 1); nothing else.
std::optional<qint64> integer(const QVariant& value) {
    // The stored type decides, so the string "1" is not a number here although QVariant could
    // convert it.
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 8080.0 becomes 8080 and 80.5 is refused. The limit of 1e15 keeps the value within the
        // range where a double holds whole numbers exactly and the cast cannot overflow.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 1e15) return std::nullopt;
        return qint64(number);
    }
    default: return std::nullopt;
    }
}

bool isAutomatic(const QVariantMap& proxies) {
    for (const auto& key : {platform::proxykeys::kProxyAutoConfigEnable, platform::proxykeys::kProxyAutoDiscoveryEnable}) {
        if (!proxies.contains(key)) continue;
        const auto value = integer(proxies.value(key));
        // Anything but a plain 0 counts as on, so an odd value never sends
        // traffic to a proxy the user did not choose.
        if (!value || *value != 0) return true;
    }
    return false;
}

// Refuses text that is more than a bare host, such as a URL with '/' or a login with '@', as well
// as names over the DNS limit of 253 characters.
bool isUsableHost(const QString& host) {
    if (host.isEmpty() || host.size() > 253) return false;
    for (const QChar c : host) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'/' || c == u'@') return false;
    }
    return true;
}

// Gives a proxy only when it is switched on and both host and port are usable; a missing key reads
// as an invalid value and gives none. The port check keeps the cast to 16 bits from wrapping:
// 65537 would otherwise become 1.
std::optional<QNetworkProxy> kindOf(const QVariantMap& proxies, const platform::proxykeys::KindKeys& keys,
                                    QNetworkProxy::ProxyType type) {
    const auto enabled = integer(proxies.value(keys.enabled));
    if (!enabled || *enabled == 0) return std::nullopt;
    const QVariant address = proxies.value(keys.address);
    if (address.typeId() != QMetaType::QString) return std::nullopt;
    const QString host = address.toString().trimmed();
    const auto port = integer(proxies.value(keys.port));
    if (!isUsableHost(host) || !port || *port < 1 || *port > 65535) return std::nullopt;
    return QNetworkProxy(type, host, quint16(*port));
}

// Asks its reader afresh for each query, so one installed factory keeps following later refreshes.
class SnapshotProxyFactory final : public QNetworkProxyFactory {
public:
    using Reader = std::function<SystemProxyResolver::Snapshot()>;
    explicit SnapshotProxyFactory(Reader read) : m_read(std::move(read)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return SystemProxyResolver::select(m_read(), query);
    }

private:
    Reader m_read;
};

}  // namespace

SystemProxyResolver::SystemProxyResolver(std::shared_ptr<platform::NetConfig> config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_shared(std::make_shared<Shared>()) {
    // One thread makes background reads run one after another.
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("tessiv.system-proxy"));
}

// Blocks until a background read in progress has finished.
SystemProxyResolver::~SystemProxyResolver() { m_worker.waitForDone(); }

SystemProxyResolver* SystemProxyResolver::installForApplication(std::shared_ptr<platform::NetConfig> config,
                                                                QObject* parent) {
    auto* resolver = new SystemProxyResolver(std::move(config), parent);
    // Read synchronously before the factory is installed, so the first query already sees the
    // system's settings. Qt takes ownership of the factory.
    resolver->refreshNow();
    QNetworkProxyFactory::setApplicationProxyFactory(resolver->makeFactory());
    resolver->watch();
    return resolver;
}

SystemProxyResolver::Snapshot SystemProxyResolver::snapshotOf(const std::optional<QVariantMap>& proxies) {
    Snapshot snapshot;
    // Missing or automatic settings give an empty snapshot, for which select() answers with a
    // direct connection.
    if (!proxies || isAutomatic(*proxies)) return snapshot;
    using platform::proxykeys::kKindKeys;
    snapshot.http = kindOf(*proxies, kKindKeys[0], QNetworkProxy::HttpProxy);
    // The kind names the traffic, not the protocol spoken to the proxy: HTTPS traffic also goes
    // through an HTTP proxy, by way of CONNECT.
    snapshot.https = kindOf(*proxies, kKindKeys[1], QNetworkProxy::HttpProxy);
    snapshot.socks = kindOf(*proxies, kKindKeys[2], QNetworkProxy::Socks5Proxy);
    const QVariant exceptions = proxies->value(platform::proxykeys::kExceptionsList);
    if (exceptions.canConvert<QStringList>()) {
        for (const QVariant& entry : exceptions.toList()) {
            if (entry.typeId() == QMetaType::QString && !entry.toString().trimmed().isEmpty()) {
                snapshot.exceptions.append(entry.toString().trimmed());
            }
        }
    }
    return snapshot;
}

// Tries each entry by its form, ignoring case. "*.example.com" covers "a.example.com" but not
// "example.com"; ".example.com" covers both; plain "example.com" covers only itself.
bool SystemProxyResolver::isException(const QStringList& exceptions, const QString& rawHost) {
    QString host = rawHost.toLower();
    // A fully qualified "example.com." is compared as "example.com".
    if (host.endsWith(u'.')) host.chop(1);
    QHostAddress address;
    const bool isAddress = address.setAddress(host);
    for (const QString& rawEntry : exceptions) {
        const QString entry = rawEntry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == u"*") return true;
        if (entry == u"<local>") {
            // Names without a dot count as local. The address test keeps an IPv6 address such as
            // "::1", which has no dot either, from matching.
            if (!isAddress && !host.contains(u'.')) return true;
            continue;
        }
        if (entry.contains(u'/')) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (isAddress && subnet.first.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol &&
                address.isInSubnet(subnet)) {
                return true;
            }
            continue;
        }
        if (entry.startsWith(QStringLiteral("*."))) {
            if (host.endsWith(entry.mid(1))) return true;
            continue;
        }
        if (entry.startsWith(u'.')) {
            if (host.endsWith(entry) || host == entry.mid(1)) return true;
            continue;
        }
        QHostAddress entryAddress;
        if (isAddress && entryAddress.setAddress(entry)) {
            if (entryAddress.isEqual(address, QHostAddress::TolerantConversion)) return true;
            continue;
        }
        if (host == entry) return true;
    }
    return false;
}

QList<QNetworkProxy> SystemProxyResolver::select(const Snapshot& snapshot, const QNetworkProxyQuery& query) {
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    const QString host = query.peerHostName().isEmpty() ? query.url().host() : query.peerHostName();
    const QString scheme = query.protocolTag().toLower();
    // The application-wide question (an empty query): what a web view uses.
    if (host.isEmpty() && scheme.isEmpty()) {
        // Without a host the exceptions cannot be applied, so the first configured proxy answers.
        for (const auto& proxy : {snapshot.https, snapshot.http, snapshot.socks}) {
            if (proxy) return {*proxy};
        }
        return {direct};
    }
    if (!host.isEmpty() && isException(snapshot.exceptions, host)) return {direct};
    std::optional<QNetworkProxy> chosen;
    if (scheme == u"https" || scheme == u"wss") {
        // The HTTP proxy never stands in here: if it is the only one set, an https request goes
        // direct.
        chosen = snapshot.https ? snapshot.https : snapshot.socks;
    } else if (scheme == u"http" || scheme == u"ws") {
        chosen = snapshot.http ? snapshot.http : snapshot.socks;
    } else {
        // A plain socket (the gateway's TLS connections): SOCKS, else a
        // CONNECT tunnel through the HTTPS proxy.
        chosen = snapshot.socks ? snapshot.socks : snapshot.https;
    }
    return {chosen.value_or(direct)};
}

SystemProxyResolver::Snapshot SystemProxyResolver::snapshot() const {
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->snapshot;
}

QList<QNetworkProxy> SystemProxyResolver::proxiesFor(const QNetworkProxyQuery& query) const {
    return select(snapshot(), query);
}

// The reader holds the shared state, not the resolver, so a factory may outlive the resolver and
// then keeps giving the last snapshot.
QNetworkProxyFactory* SystemProxyResolver::makeFactory() const {
    return new SnapshotProxyFactory([shared = m_shared] {
        const std::lock_guard lock(shared->mutex);
        return shared->snapshot;
    });
}

void SystemProxyResolver::apply(Snapshot snapshot) {
    {
        // The inner block releases the mutex before refreshed() is emitted, so a connected slot
        // can call snapshot() without waiting on a lock its own thread holds.
        const std::lock_guard lock(m_shared->mutex);
        m_shared->snapshot = std::move(snapshot);
    }
    Q_EMIT refreshed();
}

void SystemProxyResolver::refreshNow() {
    // Makes any background read still under way outdated, so it cannot overwrite this newer
    // result.
    ++m_generation;
    const auto state = m_config->openState();
    apply(snapshotOf(state ? state->effectiveProxies() : std::nullopt));
}

// Reads on the worker and applies the result only if no later read has begun. If two calls take
// generations 4 and 5, the first finds m_generation at 5 when it resumes and drops its snapshot.
QCoro::Task<void> SystemProxyResolver::refresh() {
    QPointer<SystemProxyResolver> self(this);
    const quint64 generation = ++m_generation;
    // The task owns a reference to the configuration and does not touch the resolver.
    auto read = QtConcurrent::run(&m_worker, [config = m_config] {
        const auto state = config->openState();
        return snapshotOf(state ? state->effectiveProxies() : std::nullopt);
    });
    Snapshot snapshot = co_await read;
    if (!self || generation != m_generation) co_return;
    apply(std::move(snapshot));
}

void SystemProxyResolver::watch() {
    if (m_watcher) return;
    m_watcher = new platform::NetConfigWatcher(*m_config, this);
    connect(m_watcher, &platform::NetConfigWatcher::changed, this, [this] { refresh(); });
}

}  // namespace tessiv
