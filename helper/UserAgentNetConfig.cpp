/*
 * Carries proxy settings operations across a process boundary. In the daemon, AgentPrefs and
 * AgentState turn method calls into JSON requests or answer from an earlier reply; call() starts a
 * child as the console user for each request, and runAgent() there hands it to serve(), which
 * works on the desktop store. A reply has "ok" and, on failure, an errno in "status". A child
 * keeps nothing for the next one, so AgentPrefs collects staged work in memory and commit() sends
 * it in one request.
 */
#include "UserAgentNetConfig.h"

#include "netconfig/DesktopNetConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cerrno>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <unistd.h>

namespace tessiv::helper {

namespace {

const QString kOp = QStringLiteral("op");
const QString kOk = QStringLiteral("ok");
const QString kStatus = QStringLiteral("status");

// Store keys as JSON: the exact bytes in base64, an absent value left out.
QJsonArray keysToJson(const platform::StoreKeys& keys) {
    QJsonArray list;
    for (const auto& key : keys) {
        QJsonObject entry{{QStringLiteral("key"), key.key}};
        // An empty value is written as an empty string and so stays distinct from an absent one,
        // whose field is missing.
        if (key.before) entry.insert(QStringLiteral("before"), QString::fromLatin1(key.before->toBase64()));
        if (key.written) entry.insert(QStringLiteral("written"), QString::fromLatin1(key.written->toBase64()));
        list.append(entry);
    }
    return list;
}

// Reverses keysToJson. One malformed entry refuses the whole list, while an empty array gives an
// empty list, which is not the same as nothing.
std::optional<platform::StoreKeys> keysFromJson(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    platform::StoreKeys keys;
    for (const auto& item : value.toArray()) {
        const auto entry = item.toObject();
        if (!entry.value(QStringLiteral("key")).isString()) return std::nullopt;
        platform::StoreKey key{entry.value(QStringLiteral("key")).toString(), std::nullopt, std::nullopt};
        // Each field name is paired with the member it fills, so both values pass the same checks.
        for (const auto& [name, field] :
             {std::pair{QStringLiteral("before"), &key.before}, std::pair{QStringLiteral("written"), &key.written}}) {
            if (!entry.contains(name)) continue;
            const auto decoded = QByteArray::fromBase64Encoding(entry.value(name).toString().toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            // The string test is needed besides the decoding: toString() turns a number into an
            // empty string, which decodes without error as an empty value.
            if (!entry.value(name).isString() || !decoded) return std::nullopt;
            *field = *decoded;
        }
        keys.append(key);
    }
    return keys;
}

class AgentPrefs final : public platform::NetPrefs {
public:
    // Takes the services of one "read" reply. They are a snapshot: later changes in the user's
    // store do not appear here until prefs are opened again.
    AgentPrefs(const UserAgentNetConfig& config, QJsonArray services) : m_config(config) {
        for (const auto& entry : services) {
            const auto object = entry.toObject();
            const auto id = object.value(QStringLiteral("id")).toString();
            m_services.append(platform::NetService{id, object.value(QStringLiteral("name")).toString(), true});
            m_configurations[id] = object.value(QStringLiteral("configuration")).toObject().toVariantMap();
        }
    }

    // Sessions of the daemon exclude each other; the daemon is their only user.
    bool lock() override {
        // Locking is not counted: a second lock() by the holder succeeds, and a single unlock()
        // releases it.
        if (m_locked) return true;
        if (s_locked) {
            // A second session is refused at once instead of waiting.
            m_status = EWOULDBLOCK;
            return false;
        }
        s_locked = m_locked = true;
        return true;
    }
    void unlock() override {
        // Only the holder clears the shared flag, so destroying a session whose lock() failed does
        // not release another session's lock.
        if (m_locked) s_locked = false;
        m_locked = false;
    }
    ~AgentPrefs() override { unlock(); }

    std::optional<QList<platform::NetService>> services() override { return m_services; }
    std::optional<platform::NetProxies> proxies(const QString& id) override {
        const auto it = m_configurations.find(id);
        if (it == m_configurations.end()) return std::nullopt;
        // After a successful stage() this is the staged configuration, not the one first read.
        return platform::NetProxies{true, QVariant(it->second)};
    }
    // Checks the id, asks a child for the plan and only then records the change, so a failure
    // leaves earlier staged work as it was. An absent configuration is sent as an empty object.
    bool stage(const QString& id, const std::optional<QVariantMap>& configuration) override {
        const auto it = m_configurations.find(id);
        if (it == m_configurations.end()) {
            m_status = ENOENT;
            return false;
        }
        const auto wanted = QJsonObject::fromVariantMap(configuration.value_or(QVariantMap{}));
        // The user's store tells which of its keys the write changes.
        const auto reply = m_config.call(
            {{kOp, QStringLiteral("plan")}, {QStringLiteral("configurations"), QJsonObject{{id, wanted}}}}, m_status);
        if (!reply) return false;
        const auto keys = keysFromJson(reply->value(QStringLiteral("plans")).toObject().value(id));
        // A plan missing from the reply removes the one kept from an earlier stage() of this id,
        // so stagedKeys() cannot return keys for a configuration that has been replaced.
        if (keys) m_plans[id] = *keys;
        else m_plans.erase(id);
        it->second = configuration.value_or(QVariantMap{});
        m_staged.insert(id, wanted);
        return true;
    }
    std::optional<platform::StoreKeys> stagedKeys(const QString& id) override {
        const auto it = m_plans.find(id);
        if (it == m_plans.end()) return std::nullopt;
        return it->second;
    }
    bool stageReturn(const QString& id, const platform::StoreKeys& keys, bool& changed) override {
        if (m_configurations.find(id) == m_configurations.end()) {
            m_status = ENOENT;
            return false;
        }
        // What still holds the written value is found by the agent at commit.
        m_returns.insert(id, keysToJson(keys));
        // The daemon cannot tell yet whether the store will change, so each accepted return counts
        // as a change.
        changed = true;
        return true;
    }
    std::optional<bool> holdsWritten(const QString& id, const platform::StoreKeys& keys) override {
        const auto reply = m_config.call(
            {{kOp, QStringLiteral("holds")}, {QStringLiteral("returns"), QJsonObject{{id, keysToJson(keys)}}}}, m_status);
        // Nothing means the question could not be answered; it must be kept apart from false,
        // which says that no written value is left.
        if (!reply || !reply->value(QStringLiteral("holds")).isBool()) return std::nullopt;
        return reply->value(QStringLiteral("holds")).toBool();
    }
    bool commit() override {
        const auto reply = m_config.call({{kOp, QStringLiteral("write")},
                                          {QStringLiteral("configurations"), m_staged},
                                          {QStringLiteral("returns"), m_returns}},
                                         m_status);
        // Staged work is dropped only on success, so a failed commit can be repeated with the same
        // content. The plans stay, and stagedKeys() still answers after the commit.
        if (reply) m_staged = m_returns = {};
        return reply.has_value();
    }
    bool apply() override { return m_config.call({{kOp, QStringLiteral("apply")}}, m_status).has_value(); }
    int status() const override { return m_status; }

private:
    // Shared by all sessions in the process and not synchronized, so they belong on one thread.
    static inline bool s_locked = false;
    // Borrowed: the UserAgentNetConfig must outlive the prefs it opened.
    const UserAgentNetConfig& m_config;
    QList<platform::NetService> m_services;
    std::map<QString, QVariantMap> m_configurations;
    // Configurations by service id; staging an id again replaces its entry.
    QJsonObject m_staged;
    QJsonObject m_returns;
    std::map<QString, platform::StoreKeys> m_plans;
    bool m_locked = false;
    int m_status = 0;
};

class AgentState final : public platform::NetState {
public:
    explicit AgentState(QJsonObject state) : m_state(std::move(state)) {}
    std::optional<QString> primaryService(Family family) override {
        const auto value = m_state.value(family == Family::IPv4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6"));
        // serve() leaves the field out when there is no primary service for the family, and the
        // undefined value then gives nothing.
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

QJsonObject failure(int status) { return {{kOk, false}, {kStatus, status}}; }

// Runs in the child and answers one request. "state" comes first because it needs no prefs; the
// other operations share the prefs opened below, and a failure to open them is returned as its
// errno.
QJsonObject serve(const QJsonObject& request) {
    auto config = platform::DesktopNetConfig::forCurrentUser();
    const auto op = request.value(kOp).toString();
    if (op == u"state") {
        auto state = config->openState();
        QJsonObject reply{{kOk, true}};
        if (const auto v4 = state->primaryService(platform::NetState::Family::IPv4)) reply.insert("IPv4", *v4);
        if (const auto v6 = state->primaryService(platform::NetState::Family::IPv6)) reply.insert("IPv6", *v6);
        if (const auto proxies = state->effectiveProxies()) reply.insert("proxies", QJsonObject::fromVariantMap(*proxies));
        return reply;
    }
    auto opened = config->openPrefs();
    if (!opened.prefs) return failure(opened.status);
    auto& prefs = *opened.prefs;
    if (op == u"read") {
        QJsonArray services;
        for (const auto& service : prefs.services().value_or(QList<platform::NetService>{})) {
            const auto proxies = prefs.proxies(service.id);
            // A service without a proxy configuration is still listed, with an empty map. Left
            // out, its id would be unknown to AgentPrefs and stage() would refuse it with ENOENT.
            const auto configuration = proxies && proxies->configuration ? proxies->configuration->toMap() : QVariantMap{};
            services.append(QJsonObject{{"id", service.id},
                                        {"name", service.name.value_or(QString())},
                                        {"configuration", QJsonObject::fromVariantMap(configuration)}});
        }
        return {{kOk, true}, {"services", services}};
    }
    // Both operations stage in the same way, but "plan" returns before commit() and only reports
    // the keys.
    if (op == u"plan" || op == u"write") {
        const auto configurations = request.value("configurations").toObject();
        QJsonObject plans;
        for (auto it = configurations.begin(); it != configurations.end(); ++it) {
            // The first service that cannot be staged ends the request, so commit() is not reached
            // with only some of the services.
            if (!prefs.stage(it.key(), it.value().toObject().toVariantMap())) return failure(prefs.status());
            if (const auto keys = prefs.stagedKeys(it.key())) plans.insert(it.key(), keysToJson(*keys));
        }
        if (op == u"plan") return {{kOk, true}, {"plans", plans}};
        const auto returns = request.value("returns").toObject();
        // Returns are staged into the same prefs as the configurations, so one commit() covers
        // both.
        for (auto it = returns.begin(); it != returns.end(); ++it) {
            const auto keys = keysFromJson(it.value());
            bool changed = false;
            if (!keys) return failure(EINVAL);
            if (!prefs.stageReturn(it.key(), *keys, changed)) return failure(prefs.status());
        }
        return prefs.commit() ? QJsonObject{{kOk, true}} : failure(prefs.status());
    }
    if (op == u"holds") {
        const auto returns = request.value("returns").toObject();
        // One service that still holds a written value is enough: false then true gives true, and
        // no returns give false. The loop goes on after a hit, so a later malformed or unreadable
        // entry still fails the request.
        bool holds = false;
        for (auto it = returns.begin(); it != returns.end(); ++it) {
            const auto keys = keysFromJson(it.value());
            if (!keys) return failure(EINVAL);
            const auto held = prefs.holdsWritten(it.key(), *keys);
            if (!held) return failure(prefs.status());
            holds = holds || *held;
        }
        return {{kOk, true}, {"holds", holds}};
    }
    if (op == u"apply") return prefs.apply() ? QJsonObject{{kOk, true}} : failure(prefs.status());
    // An unknown operation ends here, as does input that was not a JSON object, since that arrives
    // as an empty request.
    return failure(EINVAL);
}

}  // namespace

UserAgentNetConfig::UserAgentNetConfig(std::function<std::optional<uid_t>()> consoleUID, QString helperExecutable)
    : m_consoleUID(std::move(consoleUID)), m_executable(std::move(helperExecutable)) {}

// Blocks the calling thread: up to 5 s for the start, 5 s for the end and 1 s after a kill, so
// about 11 s at worst.
std::optional<QJsonObject> UserAgentNetConfig::call(const QJsonObject& request, int& status) const {
    // The console user is asked for on each call, so a request after a user switch goes to the new
    // user.
    const auto uid = m_consoleUID();
    struct passwd* entry = uid ? ::getpwuid(*uid) : nullptr;
    if (!entry) {
        status = EPERM;
        return std::nullopt;
    }
    // getpwuid() returns storage that a later lookup may overwrite, so the fields are copied
    // before use.
    const uid_t userId = entry->pw_uid;
    const gid_t groupId = entry->pw_gid;
    const QByteArray userName(entry->pw_name);
    const QString home = QFile::decodeName(entry->pw_dir);
    const QString runtime = QStringLiteral("/run/user/%1").arg(userId);

    QProcess child;
    // Starts empty, so the child gets the six variables set here and none of the daemon's own.
    QProcessEnvironment environment;
    environment.insert("HOME", home);
    environment.insert("USER", QString::fromLocal8Bit(userName));
    environment.insert("LOGNAME", QString::fromLocal8Bit(userName));
    environment.insert("PATH", "/usr/bin:/bin");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(QStringLiteral("/"));
    // Drops to the user before anything of the user's is touched.
    child.setChildProcessModifier([userId, groupId, userName] {
        // The order matters: setting the groups needs root's rights, which setresuid() gives up.
        // Setting the real, effective and saved ids together leaves no root id to return to. If a
        // step fails, the child ends before the executable is run.
        if (::initgroups(userName.constData(), groupId) != 0 || ::setresgid(groupId, groupId, groupId) != 0 ||
            ::setresuid(userId, userId, userId) != 0) {
            ::_exit(126);
        }
    });
    child.start(m_executable, {QString::fromLatin1(kAgentFlag)});
    if (!child.waitForStarted(kDeadlineMilliseconds)) {
        status = ENOEXEC;
        return std::nullopt;
    }
    child.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // End of input tells the child that the request is complete; without it, its read would go on
    // waiting for more.
    child.closeWriteChannel();
    if (!child.waitForFinished(kDeadlineMilliseconds)) {
        // The child is killed and then waited for, so that it is collected. A "write" may have
        // been committed before the deadline, so ETIMEDOUT does not prove that the store is
        // unchanged.
        child.kill();
        child.waitForFinished(1000);
        status = ETIMEDOUT;
        return std::nullopt;
    }
    const auto reply = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    if (child.exitStatus() != QProcess::NormalExit || !reply.value(kOk).toBool()) {
        // A child that failed in serve() names its errno; one that crashed or printed nothing has
        // no status, and EIO stands in. A reply with status 2 thus gives 2, an empty one EIO.
        status = reply.value(kStatus).toInt(EIO);
        return std::nullopt;
    }
    return reply;
}

platform::NetConfig::OpenedPrefs UserAgentNetConfig::openPrefs() {
    int status = 0;
    const auto reply = call({{kOp, QStringLiteral("read")}}, status);
    if (!reply) return {nullptr, status};
    return {std::make_unique<AgentPrefs>(*this, reply->value(QStringLiteral("services")).toArray()), 0};
}

std::unique_ptr<platform::NetState> UserAgentNetConfig::openState() {
    int status = 0;
    const auto reply = call({{kOp, QStringLiteral("state")}}, status);
    // The return type has no room for an errno, so the status is dropped and null is the only sign
    // of failure.
    if (!reply) return nullptr;
    return std::make_unique<AgentState>(*reply);
}

int UserAgentNetConfig::runAgent() {
    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tessiv-proxy-helper-agent";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Refuses to serve if the drop to the user did not take effect, before the request is read.
    if (::geteuid() == 0) return 1;
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 1;
    // Reads at most 1,048,576 bytes. A longer request is cut off, no longer parses and is answered
    // with a failure.
    const auto request = QJsonDocument::fromJson(input.read(1 << 20)).object();
    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly)) return 1;
    output.write(QJsonDocument(serve(request)).toJson(QJsonDocument::Compact));
    // Zero even when serve() reports a failure: the outcome travels in the JSON, and call() does
    // not look at the exit code.
    return 0;
}

}  // namespace tessiv::helper
