#pragma once

// The connection model with the real engine and the stand-in core as a child
// process, the real system-proxy controller over a file store, and loopback
// probe and node servers.
#include "ModelHarness.h"
#include "ProbeServer.h"
#include "StandInCore.h"
#include "SystemProxyTestSupport.h"

#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyController.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace tessiv::testing {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Waits on the event loop (real timers here) until the condition holds; the
// bound only ends a test that would otherwise hang, so it has room for a
// loaded machine.
inline bool eventually(const std::function<bool()>& condition, int ms = 120'000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The core program through a wrapper script, with test hooks when asked; the
// wrapper logs each core's work directory in `scratch`.
inline QString corePath(const QTemporaryDir& scratch, const QStringList& hooks) {
    return writeHookWrapper(scratch.path(), hooks);
}

struct LiveBed {
    QTemporaryDir scratch;
    ScopedEnvironment core;
    ProbeServer probe{20};
    NodeListener nodeServer;
    ProxyStore store;
    std::shared_ptr<MihomoConnectionEngine> engine = std::make_shared<MihomoConnectionEngine>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::unique_ptr<ConnectionModel> model;
    std::optional<MihomoProfile> profile;

    // `failing` nodes at ports nobody listens on: the last ones, or the
    // first ones with `failingFirst`.
    explicit LiveBed(int nodes, int failing = 0, const QStringList& hooks = {}, bool failingFirst = false)
        : core("TESSIV_MIHOMO_PATH", corePath(scratch, hooks).toUtf8()) {
        platform::UserDefaults::setStandard(defaults);
        QList<std::pair<QString, int>> list;
        for (int i = 1; i <= nodes; ++i) {
            const bool fails = failingFirst ? i <= failing : i > nodes - failing;
            list.append({u"N%1"_s.arg(i), fails ? freeLoopbackPort() : int(nodeServer.serverPort())});
        }
        profile.emplace(loopbackProfile(list), std::nullopt, MihomoProfile::HostReplacements{}, false);
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = engine;
        dependencies.makeEngine = &MihomoConnectionEngine::make;
        dependencies.systemProxy = std::make_shared<SystemProxyController>(
            std::shared_ptr<SystemProxy>(store.makeProxy(SystemProxy::Mode::InProcess)), nullptr);
        dependencies.probeURLs = {QUrl(probe.url()), QUrl(probe.url())};
        model = std::make_unique<ConnectionModel>(std::move(dependencies));
        model->replaceServers(profile->servers());
    }
    ~LiveBed() {
        model.reset();
        settle();
        platform::UserDefaults::setStandard(nullptr);
    }
    bool settledIn(ConnectionState::Kind state) {
        return eventually([&] { return model->connection().kind() == state && !model->hasLifecycleTask(); });
    }
    // One field of a controller reply of the connection's core.
    QString ask(const QString& target, const QString& field) const {
        const auto body = run(engine->engine().session()->controller.request(u"GET"_s, target, {}, 2s));
        return QJsonDocument::fromJson(body).object().value(field).toString();
    }
    // The work directories of this bed's cores that are still there.
    QStringList coreDirectories() const { return remainingCoreDirectories(scratch.path()); }
    int coresLaunched() const { return int(launchedCoreDirectories(scratch.path()).size()); }
    qint64 corePid() const {
        const auto& session = engine->engine().session();
        return session && session->process ? session->process->pid() : -1;
    }
};

}  // namespace tessiv::testing
