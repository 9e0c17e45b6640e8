/*
 * Wraps a network configuration to log the steps taken on it and to fail chosen ones. openPrefs()
 * wraps the inner preferences in an object that reports back here, so steps from several sessions
 * land in one log in call order. A step is logged first, then checked for a prepared fault, and
 * reaches the inner object only if there is none.
 */
#include "support/RecordingNetConfig.h"

namespace tessiv::testing {

namespace {

// Refers to its owner without owning it, so the RecordingNetConfig must outlive the preferences it
// opened. Plain reads are passed on without a log entry.
class RecordingPrefs final : public platform::NetPrefs {
public:
    RecordingPrefs(RecordingNetConfig& owner, std::unique_ptr<platform::NetPrefs> inner)
        : m_owner(owner), m_inner(std::move(inner)) {}

    bool lock() override {
        m_owner.record(QStringLiteral("lock"));
        if (m_owner.shouldFail(QStringLiteral("lock"), m_status)) return false;
        return m_inner->lock();
    }
    void unlock() override {
        m_owner.record(QStringLiteral("unlock"));
        m_inner->unlock();
    }
    std::optional<QList<platform::NetService>> services() override { return m_inner->services(); }
    std::optional<platform::NetProxies> proxies(const QString& id) override { return m_inner->proxies(id); }
    bool stage(const QString& id, const std::optional<QVariantMap>& configuration) override {
        // Staging no configuration is logged with " none" at the end, which sets it apart from
        // staging one.
        m_owner.record(QStringLiteral("stage ") + id + (configuration ? QString() : QStringLiteral(" none")));
        if (m_owner.shouldFail(QStringLiteral("stage"), m_status)) return false;
        return m_inner->stage(id, configuration);
    }
    bool commit() override {
        m_owner.record(QStringLiteral("commit"));
        if (m_owner.shouldFail(QStringLiteral("commit"), m_status)) return false;
        return m_inner->commit();
    }
    bool apply() override {
        m_owner.record(QStringLiteral("apply"));
        if (m_owner.shouldFail(QStringLiteral("apply"), m_status)) return false;
        return m_inner->apply();
    }
    std::optional<platform::StoreKeys> stagedKeys(const QString& id) override { return m_inner->stagedKeys(id); }
    bool stageReturn(const QString& id, const platform::StoreKeys& keys, bool& changed) override {
        m_owner.record(QStringLiteral("return ") + id);
        // Shares the "stage" fault with stage(), though it is logged as "return", so either call
        // uses up the same count.
        if (m_owner.shouldFail(QStringLiteral("stage"), m_status)) return false;
        return m_inner->stageReturn(id, keys, changed);
    }
    std::optional<bool> holdsWritten(const QString& id, const platform::StoreKeys& keys) override {
        return m_inner->holdsWritten(id, keys);
    }
    // After a prepared fault with a nonzero status, this object keeps reporting that status, even
    // when later steps succeed.
    int status() const override { return m_status ? m_status : m_inner->status(); }

private:
    RecordingNetConfig& m_owner;
    std::unique_ptr<platform::NetPrefs> m_inner;
    int m_status = 0;
};

}  // namespace

RecordingNetConfig::RecordingNetConfig(std::shared_ptr<platform::NetConfig> inner) : m_inner(std::move(inner)) {}

// A positive count fails that many calls of the step, 0 fails none, and a negative one fails them
// until clearFaults(). Setting a step again replaces its earlier fault.
void RecordingNetConfig::failStep(const QString& step, int times, int status) {
    m_faults[step] = Fault{times, status};
}

void RecordingNetConfig::clearFaults() { m_faults.clear(); }

bool RecordingNetConfig::shouldFail(const QString& step, int& status) {
    const auto it = m_faults.find(step);
    if (it == m_faults.end() || it->second.remaining == 0) return false;
    // With a count of 2, two calls fail and the third goes through. Negative counts are not
    // reduced, so they don't run out.
    if (it->second.remaining > 0) --it->second.remaining;
    status = it->second.status;
    return true;
}

// Empties the log, so a test can check each phase by itself.
QStringList RecordingNetConfig::takeLog() {
    auto log = m_log;
    m_log.clear();
    return log;
}

platform::NetConfig::OpenedPrefs RecordingNetConfig::openPrefs() {
    record(QStringLiteral("open"));
    int status = 0;
    if (shouldFail(QStringLiteral("open"), status)) return {nullptr, status};
    auto opened = m_inner->openPrefs();
    // A real failure of the inner configuration is handed on with its own status.
    if (!opened.prefs) return opened;
    return {std::make_unique<RecordingPrefs>(*this, std::move(opened.prefs)), 0};
}

// Its fault is named "state". Opening is not logged, and the null result carries no status.
std::unique_ptr<platform::NetState> RecordingNetConfig::openState() {
    int status = 0;
    if (shouldFail(QStringLiteral("state"), status)) return nullptr;
    return m_inner->openState();
}

}  // namespace tessiv::testing
