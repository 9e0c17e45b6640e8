/*
 * Builds the fake environment of the system proxy tests from two JSON files, one with the services
 * and their proxy settings, one with the primary services and the effective proxies. The
 * constructor writes a single wifi service that is primary for both address families, and tests
 * overwrite either file whole to set up their case. Calls made by SystemProxy pass through a
 * recording layer to the same folder, so the readers here see what it committed.
 */
#include "SystemProxyTestSupport.h"

#include "support/TaskFailure.h"

#include <QDir>
#include <QFile>

namespace tessiv::testing {

namespace {

// A file that cannot be opened and malformed JSON both give an empty object, which callers see as
// no services or no proxies.
QJsonObject readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Truncate drops the former content, so a call replaces the file and merges nothing.
void writeJson(const QString& path, const QJsonObject& object) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(QJsonDocument(object).toJson());
}

}  // namespace

ProxyStore::ProxyStore() {
    // Opening a QFile for writing does not create folders, so this one must exist first. The state
    // directory is not created, because tests check whether SystemProxy does so.
    QDir().mkpath(netDirectory());
    config = std::make_shared<RecordingNetConfig>(std::make_shared<platform::FileNetConfig>(netDirectory()));
    authorizer = std::make_shared<FakeAuthorizer>();
    writeServices({service(QStringLiteral("wifi"), userProxies())});
    writeState({{QStringLiteral("IPv4"), QStringLiteral("wifi")}, {QStringLiteral("IPv6"), QStringLiteral("wifi")}});
}

QJsonObject ProxyStore::service(const QString& id, const std::optional<QJsonObject>& configuration, bool enabled,
                                bool proxiesEnabled) {
    QJsonObject proxies{{QStringLiteral("enabled"), proxiesEnabled}};
    // Without a configuration the key is left out, so that configuration() can tell none from an
    // empty one.
    if (configuration) proxies.insert(QStringLiteral("configuration"), *configuration);
    // The name is the id in capitals, so an error that says WIFI shows that it took the name and
    // not the id.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), id.toUpper()},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("proxies"), proxies}};
}

void ProxyStore::writeServices(const QJsonArray& services) {
    writeJson(netDirectory() + QStringLiteral("/preferences.json"), {{QStringLiteral("services"), services}});
}

// Omitting proxies writes an empty object, which also clears the effective proxies.
void ProxyStore::writeState(const QJsonObject& primary, const QJsonObject& proxies) {
    writeJson(netDirectory() + QStringLiteral("/state.json"),
              {{QStringLiteral("primary"), primary}, {QStringLiteral("proxies"), proxies}});
}

std::optional<QJsonObject> ProxyStore::configuration(const QString& id) const {
    const auto services = readJson(netDirectory() + QStringLiteral("/preferences.json"))
                              .value(QStringLiteral("services"))
                              .toArray();
    for (const auto& entry : services) {
        const auto object = entry.toObject();
        if (object.value(QStringLiteral("id")).toString() != id) continue;
        const auto proxies = object.value(QStringLiteral("proxies")).toObject();
        if (!proxies.contains(QStringLiteral("configuration"))) return std::nullopt;
        return proxies.value(QStringLiteral("configuration")).toObject();
    }
    return std::nullopt;
}

QJsonObject ProxyStore::effectiveProxies() const {
    return readJson(netDirectory() + QStringLiteral("/state.json")).value(QStringLiteral("proxies")).toObject();
}

// Instances share one state directory, config and authorizer, so they compete for one lock and
// write to one log.
std::unique_ptr<SystemProxy> ProxyStore::makeProxy(SystemProxy::Mode mode) const {
    return std::make_unique<SystemProxy>(mode, stateDirectory(), config, authorizer, QStringLiteral("Fenwold"));
}

std::optional<SystemProxyError> errorOf(QCoro::Task<void>&& task) {
    return failureOf<SystemProxyError>(std::move(task));
}

// Has one proxy kind and an unrelated key, so a restore must bring HTTP back, remove HTTPS and
// SOCKS, and keep ExceptionsList.
QJsonObject userProxies() {
    return {{QStringLiteral("HTTPEnable"), 1},
            {QStringLiteral("HTTPProxy"), QStringLiteral("proxy.corp")},
            {QStringLiteral("HTTPPort"), 3128},
            {QStringLiteral("ExceptionsList"), QJsonArray{QStringLiteral("*.local")}}};
}

}  // namespace tessiv::testing
