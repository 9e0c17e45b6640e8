/*
 * Builds a connection model on fakes, in-memory preferences and a hand-driven clock, and offers
 * short steps that bring it into a wanted state. The engine, the system proxy and the temporary
 * engines write to one log, so a test can check the order of calls across them. The preferences
 * are installed before the model is built and removed after it is gone. Helpers that start work
 * also call settle(), so a test normally sees the state after everything that can run has run.
 */
#pragma once

#include "ConnectionFakes.h"

#include "connection/ConnectionModel.h"
#include "support/MemoryUserDefaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessiv::testing {

// A profile of three plain nodes and one whose host is replaced, so that the
// core also knows it under its original definition.
inline MihomoProfile sampleProfile() {
    // A stands first because replacing the list selects the first node when the earlier selection
    // is not in it. The names serve as the ids that tests pass to node().
    static const QByteArray yaml = R"(
proxies:
  - {name: "A", type: ss, server: a.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "B", type: ss, server: b.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "C", type: ss, server: c.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "R", type: ss, server: r.example, port: 443, cipher: aes-128-gcm, password: x}
)";
    return MihomoProfile(yaml, std::nullopt, {{QStringLiteral("r.example"), QStringLiteral("r2.example")}}, false);
}

inline const QUrl kProbe1(QStringLiteral("http://127.0.0.1:9/first"));
inline const QUrl kProbe2(QStringLiteral("http://127.0.0.1:9/second"));

// One model over the fakes, a hand-driven clock and the Chinese interface.
struct ModelHarness {
    ManualClock clock;
    // Must stay above the engine and the proxy: members are initialised in declaration order, and
    // both receive this pointer.
    CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(log);
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>(log);
    // Keeps the temporary engines alive for inspection, and lets the destructor open their gates.
    std::vector<std::shared_ptr<FakeEngine>> temporaries;
    // Runs on each temporary engine before the model receives it; set it before the action that
    // creates one.
    std::function<void(FakeEngine&)> prepareTemporary;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    MihomoProfile profile = sampleProfile();
    std::unique_ptr<ConnectionModel> model;

    ModelHarness() {
        platform::UserDefaults::setStandard(defaults);
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = engine;
        // Captures this harness, whose log, hook and list it uses whenever the model asks for an
        // engine.
        dependencies.makeEngine = [this] {
            auto temporary = std::make_shared<FakeEngine>(log);
            temporary->servedPort = 27890;
            if (prepareTemporary) prepareTemporary(*temporary);
            temporaries.push_back(temporary);
            return temporary;
        };
        dependencies.systemProxy = proxy;
        dependencies.timers = timersOf(clock);
        dependencies.probeURLs = {kProbe1, kProbe2};
        model = std::make_unique<ConnectionModel>(std::move(dependencies));
    }
    ~ModelHarness() {
        model.reset();
        // Held calls unwind against a model that is gone.
        engine->gates.openAll();
        proxy->gates.openAll();
        for (const auto& temporary : temporaries) temporary->gates.openAll();
        // Lets the released calls finish while the fakes and the preferences still exist.
        settle();
        platform::UserDefaults::setStandard(nullptr);
    }

    void english() { defaults->setValue(QStringLiteral("tessiv.preferences.language"), QStringLiteral("en")); }
    void advance(int milliseconds) {
        clock.advance(std::chrono::milliseconds(milliseconds));
        settle();
    }
    // An unknown id gives a default-constructed node and no test failure, so a mistyped id shows
    // up only later.
    VPNServer node(const QString& id) const {
        for (const auto& server : profile.servers())
            if (server.id == id) return server;
        return {};
    }
    ConnectionState::Kind state() const { return model->connection().kind(); }
    // Missing feedback and an empty message both give an empty string; use feedbackKind() to tell
    // them apart.
    QString message() const { return model->feedback() ? model->feedback()->message : QString(); }
    std::optional<OperationFeedback::Kind> feedbackKind() const {
        return model->feedback() ? std::optional(model->feedback()->kind) : std::nullopt;
    }

    // The profile's nodes listed, the first (A) selected.
    void useProfileNodes() { model->replaceServers(profile.servers()); }
    void powerLive(std::optional<int> port = std::nullopt) {
        model->changeConnection(false, profile, port);
        settle();
    }
    // Leaves the simulation connecting; tests advance the clock by 750 ms to see it connected.
    void powerDemo() {
        model->changeConnection(true, std::nullopt, std::nullopt);
        settle();
    }
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    void connectLive() {
        useProfileNodes();
        powerLive();
        ASSERT_EQ(state(), ConnectionState::Kind::connected) << message().toStdString();
    }
    // The failure is set for this one disconnect and then cleared, so a later restoration is not
    // made to fail by it.
    void failedRestoreAfterConnection() {
        connectLive();
        proxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
        model->disconnect();
        settle();
        proxy->restoreFailure.reset();
        ASSERT_EQ(state(), ConnectionState::Kind::restorationRequired);
    }
    // Empties the shared list in place rather than replacing it, because the fakes hold the same
    // pointer.
    QStringList takeCalls() {
        auto calls = *log;
        log->clear();
        return calls;
    }
};

}  // namespace tessiv::testing
