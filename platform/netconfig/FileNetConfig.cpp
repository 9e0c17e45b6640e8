/*
 * Serves network preferences and state out of two JSON documents in one folder. Opening the
 * preferences parses them into a session's memory; staging edits that copy, committing writes it
 * out whole, and applying rereads the stored file to derive the effective proxies. A change
 * therefore takes effect only through stage, commit and apply in that order. Session methods that
 * return false leave the reason in the shared status field.
 */
#include "netconfig/FileNetConfig.h"

#include "files/AtomicFile.h"
#include "files/LockFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace tessiv::platform {

namespace {

// The size limit handed to each read: 1 << 20 is 1,048,576 bytes.
constexpr qint64 kMaximumDocument = 1 << 20;

std::optional<QJsonObject> readObject(const QString& path, int& status) {
    const auto bytes = AtomicFile::read(path, kMaximumDocument, status);
    if (!bytes) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(*bytes, &error);
    // Valid JSON with another root, such as an array, is refused just like a syntax error, so
    // callers can rely on getting an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        status = EINVAL;
        return std::nullopt;
    }
    return document.object();
}

std::optional<QVariant> configurationOf(const QJsonObject& service) {
    const auto proxies = service.value(QStringLiteral("proxies")).toObject();
    if (!proxies.contains(QStringLiteral("configuration"))) return std::nullopt;
    const auto value = proxies.value(QStringLiteral("configuration"));
    // JSON null counts as absent, but a value of another wrong type, such as a string, is passed
    // on, so the caller can tell it from no configuration.
    if (value.isNull()) return std::nullopt;
    return value.toVariant();
}

class FilePrefs final : public NetPrefs {
public:
    FilePrefs(QString directory, QJsonObject document)
        : m_directory(std::move(directory)), m_document(std::move(document)) {}

    // The lock sits on a file of its own because commit replaces the preferences by rename: a lock
    // on the replaced file would not cover its successor.
    bool lock() override { return m_lock.tryLock(m_directory + u'/' + FileNetConfig::lockFile(), m_status); }

    void unlock() override { m_lock.close(); }

    std::optional<QList<NetService>> services() override {
        const auto list = m_document.value(QStringLiteral("services"));
        if (!list.isArray()) {
            m_status = EINVAL;
            return std::nullopt;
        }
        QList<NetService> result;
        for (const auto& entry : list.toArray()) {
            // An entry that is not an object reads as an empty one, so it still yields a service,
            // enabled by default, and the list keeps the order and length of the array.
            const auto object = entry.toObject();
            NetService service;
            service.id = object.value(QStringLiteral("id")).toString();
            if (object.value(QStringLiteral("name")).isString()) {
                service.name = object.value(QStringLiteral("name")).toString();
            }
            service.enabled = object.value(QStringLiteral("enabled")).toBool(true);
            result.append(service);
        }
        return result;
    }

    std::optional<NetProxies> proxies(const QString& serviceId) override {
        const auto index = indexOf(serviceId);
        if (index < 0) return std::nullopt;
        const auto service = m_document.value(QStringLiteral("services")).toArray().at(index).toObject();
        // Nothing here means an unknown service or one without a proxies object; m_status stays as
        // it was. A proxies object lacking a configuration still gives a result, with the
        // configuration left empty.
        if (!service.value(QStringLiteral("proxies")).isObject()) return std::nullopt;
        const auto proxies = service.value(QStringLiteral("proxies")).toObject();
        return NetProxies{proxies.value(QStringLiteral("enabled")).toBool(true), configurationOf(service)};
    }

    bool stage(const QString& serviceId, const std::optional<QVariantMap>& configuration) override {
        const auto index = indexOf(serviceId);
        if (index < 0) {
            m_status = ENOENT;
            return false;
        }
        // Qt's JSON getters return copies, so the edit is made on the innermost object and then
        // put back level by level: proxies into service, service into array, array into document.
        // Leaving out one step would lose the change.
        auto services = m_document.value(QStringLiteral("services")).toArray();
        auto service = services.at(index).toObject();
        auto proxies = service.value(QStringLiteral("proxies")).toObject();
        if (configuration) {
            proxies.insert(QStringLiteral("configuration"), QJsonObject::fromVariantMap(*configuration));
        } else {
            // Just the configuration goes; other keys of the proxies object, such as "enabled",
            // stay.
            proxies.remove(QStringLiteral("configuration"));
        }
        service.insert(QStringLiteral("proxies"), proxies);
        services.replace(index, service);
        m_document.insert(QStringLiteral("services"), services);
        return true;
    }

    bool commit() override {
        // The whole document is written, so keys that this class never looks at survive a commit.
        const auto bytes = QJsonDocument(m_document).toJson(QJsonDocument::Indented);
        return AtomicFile::replace(m_directory, FileNetConfig::preferencesFile(), bytes, m_status);
    }

    bool apply() override {
        int status = 0;
        // Read from disk rather than from m_document, so that staged changes not yet committed
        // cannot become effective.
        const auto stored = readObject(m_directory + u'/' + FileNetConfig::preferencesFile(), status);
        if (!stored) {
            m_status = status;
            return false;
        }
        // A state file that cannot be read counts as empty instead of failing the apply, which
        // then creates it. The keys of a readable one, such as "primary", are carried over.
        auto state = readObject(m_directory + u'/' + FileNetConfig::stateFile(), status).value_or(QJsonObject{});
        const auto primary = state.value(QStringLiteral("primary")).toObject();
        auto primaryId = primary.value(QStringLiteral("IPv4")).toString();
        // IPv6's service is used only when IPv4 names none: with IPv4 "a" and IPv6 "b", the
        // configuration of "a" is applied.
        if (primaryId.isEmpty()) primaryId = primary.value(QStringLiteral("IPv6")).toString();
        QJsonObject effective;
        for (const auto& entry : stored->value(QStringLiteral("services")).toArray()) {
            const auto service = entry.toObject();
            if (service.value(QStringLiteral("id")).toString() != primaryId) continue;
            effective = service.value(QStringLiteral("proxies")).toObject().value(QStringLiteral("configuration")).toObject();
        }
        // When no service matches or the match has no configuration, an empty object is stored,
        // which clears the proxies applied earlier.
        state.insert(QStringLiteral("proxies"), effective);
        return AtomicFile::replace(m_directory, FileNetConfig::stateFile(),
                                     QJsonDocument(state).toJson(QJsonDocument::Indented), m_status);
    }

    int status() const override { return m_status; }

private:
    int indexOf(const QString& serviceId) const {
        const auto services = m_document.value(QStringLiteral("services")).toArray();
        for (qsizetype i = 0; i < services.size(); ++i) {
            // The first entry wins when ids repeat; -1 tells the callers that there is none.
            if (services.at(i).toObject().value(QStringLiteral("id")).toString() == serviceId) return int(i);
        }
        return -1;
    }

    QString m_directory;
    QJsonObject m_document;
    LockFile m_lock;
    int m_status = 0;
};

// A snapshot of the state as it was when opened; a later apply shows up only in a newly opened
// one.
class FileState final : public NetState {
public:
    explicit FileState(QJsonObject state) : m_state(std::move(state)) {}

    std::optional<QString> primaryService(Family family) override {
        const auto value = m_state.value(QStringLiteral("primary"))
                               .toObject()
                               .value(family == Family::IPv4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6"));
        if (!value.isString()) return std::nullopt;
        return value.toString();
    }

    std::optional<QVariantMap> effectiveProxies() override {
        const auto value = m_state.value(QStringLiteral("proxies"));
        if (!value.isObject()) return std::nullopt;
        return value.toObject().toVariantMap();
    }

private:
    QJsonObject m_state;
};

}  // namespace

FileNetConfig::FileNetConfig(QString directory) : m_directory(std::move(directory)) {}

NetConfig::OpenedPrefs FileNetConfig::openPrefs() {
    int status = 0;
    auto document = readObject(m_directory + u'/' + preferencesFile(), status);
    // The read's own status goes back with the null session, since there is no session object to
    // ask for it.
    if (!document) return {nullptr, status};
    return {std::make_unique<FilePrefs>(m_directory, std::move(*document)), 0};
}

std::unique_ptr<NetState> FileNetConfig::openState() {
    int status = 0;
    auto state = readObject(m_directory + u'/' + stateFile(), status);
    if (!state) return nullptr;
    return std::make_unique<FileState>(std::move(*state));
}

}  // namespace tessiv::platform
