/*
 * Presents the proxy settings of the desktops in use as network services, one for each target.
 * Opening the preferences reads each target once; changes are then planned against the targets by
 * staging, written by commit() and announced by apply(). The state view reads the targets afresh
 * on each query for proxies. Calls that read, plan, write or notify go through withDeadline(),
 * which runs them on a thread of their own so that a target that hangs cannot hold the caller.
 */
#include "netconfig/DesktopNetConfig.h"

#include "netconfig/GnomeProxySettings.h"
#include "netconfig/KioslaveRc.h"
#include "netconfig/ProxyKeys.h"
#include "files/LockFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessiv::platform {

namespace {

QString configHome() {
    const auto value = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory specification asks.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return value;
    return QDir::homePath() + QStringLiteral("/.config");
}

using Targets = std::vector<std::shared_ptr<DesktopTarget>>;

std::optional<QVariantMap> readTarget(const std::shared_ptr<DesktopTarget>& target,
                                      std::chrono::milliseconds deadline, int& status) {
    // The result lives on the heap and is shared with the call: after a timeout the call may still
    // write to it when this function has long returned. It is read only when the call finished in
    // time.
    auto result = std::make_shared<std::optional<QVariantMap>>();
    const bool ok = DesktopNetConfig::withDeadline(
        [target, result](int& s) {
            *result = target->read(s);
            return result->has_value();
        },
        deadline, status);
    if (!ok) return std::nullopt;
    return *result;
}

// An editing session over the targets. It keeps the configurations as read at opening or last
// staged, and beside them the planned keys by service. Nothing reaches a target before commit(),
// and a caller that wants to keep other writers out takes lock() first.
class DesktopPrefs final : public NetPrefs {
public:
    DesktopPrefs(Targets targets, std::map<QString, QVariantMap> configurations, QString lockPath,
                 std::chrono::milliseconds deadline)
        : m_targets(std::move(targets)),
          m_configurations(std::move(configurations)),
          m_lockPath(std::move(lockPath)),
          m_deadline(deadline) {}

    bool lock() override { return m_lock.tryLock(m_lockPath, m_status); }
    void unlock() override { m_lock.close(); }

    std::optional<QList<NetService>> services() override {
        QList<NetService> services;
        for (const auto& target : m_targets) services.append(NetService{target->id(), target->name(), true});
        return services;
    }

    // Answers from the session's own copy without asking the target again, so a configuration
    // staged here already shows before it is committed.
    std::optional<NetProxies> proxies(const QString& serviceId) override {
        const auto it = m_configurations.find(serviceId);
        if (it == m_configurations.end()) return std::nullopt;
        return NetProxies{true, QVariant(it->second)};
    }

    bool stage(const QString& serviceId, const std::optional<QVariantMap>& configuration) override {
        const auto target = targetOf(serviceId);
        if (!target) return false;
        // No configuration is planned as an empty one.
        const auto wanted = configuration.value_or(QVariantMap{});
        // The lambda holds its own copies of the target and the map, since the call may outlive
        // this method and even this object.
        const auto keys = callTarget([target, wanted](int& s) { return target->plan(wanted, s); });
        if (!keys) return false;
        // Recorded only once the plan succeeded, so a failed stage leaves the configuration and
        // the keys as they were.
        m_configurations[serviceId] = wanted;
        m_staged[serviceId] = *keys;
        return true;
    }

    std::optional<StoreKeys> stagedKeys(const QString& serviceId) override {
        const auto it = m_staged.find(serviceId);
        if (it == m_staged.end()) return std::nullopt;
        return it->second;
    }

    bool stageReturn(const QString& serviceId, const StoreKeys& keys, bool& changed) override {
        const auto target = targetOf(serviceId);
        if (!target) return false;
        const auto planned = callTarget([target, keys](int& s) { return target->planReturn(keys, s); });
        if (!planned) return false;
        // An empty plan means that there is nothing to return. That is a success with changed
        // false, and keys staged earlier for the service stay as they are.
        changed = !planned->isEmpty();
        if (changed) m_staged[serviceId] = *planned;
        return true;
    }

    // Makes the same plan as stageReturn() but stages nothing: a plan with keys in it answers
    // true, an empty one false. No value means that the question could not be answered, which is
    // not the same as false.
    std::optional<bool> holdsWritten(const QString& serviceId, const StoreKeys& keys) override {
        const auto target = targetOf(serviceId);
        if (!target) return std::nullopt;
        const auto planned = callTarget([target, keys](int& s) { return target->planReturn(keys, s); });
        if (!planned) return std::nullopt;
        return !planned->isEmpty();
    }

    bool commit() override {
        for (const auto& target : m_targets) {
            const auto it = m_staged.find(target->id());
            // A service that was never staged, or whose plan came out empty, is not written at
            // all.
            if (it == m_staged.end() || it->second.isEmpty()) continue;
            const auto keys = it->second;
            if (!DesktopNetConfig::withDeadline([target, keys](int& s) { return target->write(keys, s); },
                                                m_deadline, m_status)) {
                // Stops at the first failure. Targets before this one stay written, and the staged
                // keys are kept, so a further commit() starts again from the first target.
                return false;
            }
        }
        m_staged.clear();
        return true;
    }

    // Notifies each target in turn, including those that commit() had nothing to write for, until
    // one fails.
    bool apply() override {
        for (const auto& target : m_targets) {
            if (!DesktopNetConfig::withDeadline([target](int& s) { return target->notify(s); }, m_deadline, m_status)) {
                return false;
            }
        }
        return true;
    }

    // The errno of the latest failure. Success does not reset it, so it means something only right
    // after a call that failed.
    int status() const override { return m_status; }

private:
    std::shared_ptr<DesktopTarget> targetOf(const QString& serviceId) {
        for (const auto& target : m_targets) {
            if (target->id() == serviceId) return target;
        }
        m_status = ENOENT;
        return nullptr;
    }

    // Runs a planning call of a target within the deadline.
    std::optional<StoreKeys> callTarget(std::function<std::optional<StoreKeys>(int&)> call) {
        auto result = std::make_shared<std::optional<StoreKeys>>();
        const bool ok = DesktopNetConfig::withDeadline(
            [call = std::move(call), result](int& s) {
                *result = call(s);
                // An empty set of keys is still a value and counts as success; only a missing one
                // is a failure.
                return result->has_value();
            },
            m_deadline, m_status);
        if (!ok) return std::nullopt;
        return *result;
    }

    Targets m_targets;
    std::map<QString, QVariantMap> m_configurations;
    // What commit() will write, by service id; emptied once each write has succeeded.
    std::map<QString, StoreKeys> m_staged;
    QString m_lockPath;
    std::chrono::milliseconds m_deadline;
    // Closed with the session, so the lock is dropped even without unlock().
    LockFile m_lock;
    int m_status = 0;
};

// A read-only view that takes the first target as the one in effect.
class DesktopState final : public NetState {
public:
    DesktopState(Targets targets, std::chrono::milliseconds deadline)
        : m_targets(std::move(targets)), m_deadline(deadline) {}

    std::optional<QString> primaryService(Family family) override {
        if (m_targets.empty()) return std::nullopt;
        // With gnome and kde as targets in that order, IPv4 gets gnome and the other family kde;
        // with one target both get the same.
        return family == Family::IPv4 ? m_targets.front()->id() : m_targets.back()->id();
    }

    std::optional<QVariantMap> effectiveProxies() override {
        if (m_targets.empty()) return std::nullopt;
        int status = 0;
        auto proxies = readTarget(m_targets.front(), m_deadline, status);
        if (!proxies) return std::nullopt;
        // The kinds stand on their own: an exception list that cannot be
        // read is left out rather than failing the whole read.
        auto exceptions = std::make_shared<std::optional<QStringList>>();
        const auto target = m_targets.front();
        // Kept apart and not passed on, because a failure here does not fail the read.
        int exceptionStatus = 0;
        if (DesktopNetConfig::withDeadline(
                [target, exceptions](int& s) {
                    *exceptions = target->exceptions(s);
                    return exceptions->has_value();
                },
                m_deadline, exceptionStatus)) {
            proxies->insert(proxykeys::kExceptionsList, **exceptions);
        }
        return proxies;
    }

private:
    Targets m_targets;
    std::chrono::milliseconds m_deadline;
};

}  // namespace

DesktopNetConfig::DesktopNetConfig(std::vector<std::shared_ptr<DesktopTarget>> targets, QString lockPath,
                                   std::chrono::milliseconds deadline)
    : m_targets(std::move(targets)), m_lockPath(std::move(lockPath)), m_deadline(deadline) {}

// Answers in the order of XDG_CURRENT_DESKTOP and without duplicates: "Unity:GNOME" gives gnome
// once, and "ubuntu:GNOME" gives gnome because the unknown name is passed over.
QStringList DesktopNetConfig::detectDesktops() {
    QStringList desktops;
    for (const auto& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
        const auto lower = name.toLower();
        const QString desktop = lower == u"kde" ? QStringLiteral("kde")
                                : (lower == u"gnome" || lower == u"unity" || lower == u"budgie" ||
                                   lower == u"cinnamon" || lower == u"pantheon")
                                    ? QStringLiteral("gnome")
                                    : QString();
        if (!desktop.isEmpty() && !desktops.contains(desktop)) desktops.append(desktop);
    }
    // What is installed or configured counts only when the session names no known desktop; a
    // leftover kioslaverc does not add kde to a GNOME session.
    if (!desktops.isEmpty()) return desktops;
    if (GnomeProxySettings::isAvailable()) desktops.append(QStringLiteral("gnome"));
    if (QFileInfo::exists(configHome() + QStringLiteral("/kioslaverc"))) desktops.append(QStringLiteral("kde"));
    return desktops;
}

std::unique_ptr<DesktopNetConfig> DesktopNetConfig::forCurrentUser(const QStringList& desktops) {
    const auto home = configHome();
    Targets targets;
    // The order of the names becomes the order of the targets, and with it decides which one
    // DesktopState treats as first and last.
    for (const auto& desktop : desktops.isEmpty() ? detectDesktops() : desktops) {
        if (desktop == u"gnome") targets.push_back(std::make_shared<GnomeProxySettings>(home));
        if (desktop == u"kde") targets.push_back(std::make_shared<KioslaveRc>(home + QStringLiteral("/kioslaverc")));
    }
    // The lock file lives in this folder, and LockFile creates the file but not the folder above
    // it.
    QDir().mkpath(home);
    return std::make_unique<DesktopNetConfig>(std::move(targets), home + QStringLiteral("/.tessiv-netconfig.lock"));
}

// Runs the call on a detached thread and waits at most `deadline` for it. status is set only when
// the answer is false: to the call's own errno, or to ETIMEDOUT. The call must own what it uses,
// by value or shared pointer, because it may go on after this function has returned.
bool DesktopNetConfig::withDeadline(std::function<bool(int&)> call, std::chrono::milliseconds deadline, int& status) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool result = false;
        int status = 0;
    };
    auto shared = std::make_shared<Shared>();
    // The thread owns its share of the state, so a call that outlives its
    // deadline finishes harmlessly on its own.
    std::thread([shared, call = std::move(call)] {
        int s = 0;
        // Run before the mutex is taken; holding it here would keep the waiter from waking at its
        // deadline.
        const bool result = call(s);
        const std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->result = result;
        shared->status = s;
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate covers a call that finished before the wait began, as well as spurious
    // wakeups.
    if (!shared->done.wait_for(lock, deadline, [&] { return shared->finished; })) {
        // The call is not stopped: a write that timed out may still take effect later, so
        // ETIMEDOUT leaves its outcome open.
        status = ETIMEDOUT;
        return false;
    }
    if (!shared->result) status = shared->status;
    return shared->result;
}

NetConfig::OpenedPrefs DesktopNetConfig::openPrefs() {
    std::map<QString, QVariantMap> configurations;
    for (const auto& target : m_targets) {
        int status = 0;
        auto configuration = readTarget(target, m_deadline, status);
        // One target that cannot be read fails the opening as a whole, with its errno, so a
        // session never lacks a service's configuration. The deadline applies to each target, so
        // two that hang one after the other could take twice as long.
        if (!configuration) return {nullptr, status};
        configurations.emplace(target->id(), std::move(*configuration));
    }
    return {std::make_unique<DesktopPrefs>(m_targets, std::move(configurations), m_lockPath, m_deadline), 0};
}

QStringList DesktopNetConfig::watchPaths() const {
    QStringList paths;
    for (const auto& target : m_targets) {
        for (const auto& path : target->watchPaths()) {
            // Targets may name the same path; it is listed once, at its first place.
            if (!paths.contains(path)) paths.append(path);
        }
    }
    return paths;
}

std::unique_ptr<NetState> DesktopNetConfig::openState() {
    // The view shares ownership of the targets, so it stays usable after this object is gone.
    return std::make_unique<DesktopState>(m_targets, m_deadline);
}

}  // namespace tessiv::platform
