#pragma once

#include "netconfig/NetConfig.h"

#include <QStringList>

#include <map>
#include <memory>

namespace tessiv::testing {

// Wraps a real network configuration, logs every session call in order and
// fails chosen steps ("open", "lock", "stage", "commit", "apply", "state")
// a given number of times with a given status.
class RecordingNetConfig final : public platform::NetConfig {
public:
    explicit RecordingNetConfig(std::shared_ptr<platform::NetConfig> inner);

    // times < 0: fails every time from now on; 0 clears the fault.
    void failStep(const QString& step, int times = 1, int status = 5);
    void clearFaults();
    bool shouldFail(const QString& step, int& status);

    void record(const QString& event) { m_log.append(event); }
    QStringList takeLog();

    OpenedPrefs openPrefs() override;
    std::unique_ptr<platform::NetState> openState() override;

private:
    struct Fault {
        int remaining = 0;
        int status = 0;
    };
    std::shared_ptr<platform::NetConfig> m_inner;
    std::map<QString, Fault> m_faults;
    QStringList m_log;
};

}  // namespace tessiv::testing
