#pragma once

#include "netconfig/NetConfig.h"

#include <QJsonObject>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace tessiv::helper {

// The console user's desktop settings, reached only through a child of the
// daemon that runs with the user's uid, gid and groups: root never opens a
// file in the user's home or the user's session bus, so a planted symbolic
// link cannot redirect a privileged write. Each read, write and apply is one
// child run with a JSON request on its standard input; so is each stage, whose
// reply names the desktop keys the write changes ("plan"), and the check that
// none of them still holds the value written ("holds"). Keys to put back
// travel with the write and are chosen by the child against the store as it
// is then.
class UserAgentNetConfig final : public platform::NetConfig {
public:
    static constexpr char kAgentFlag[] = "--desktop-agent";
    static constexpr int kDeadlineMilliseconds = 5000;

    UserAgentNetConfig(std::function<std::optional<uid_t>()> consoleUID, QString helperExecutable);

    OpenedPrefs openPrefs() override;
    std::unique_ptr<platform::NetState> openState() override;

    // The child's side: serves one request and exits.
    static int runAgent();

    // Runs one request as the console user; nothing (errno in status) when no
    // one is at the console or the child fails or passes its deadline.
    std::optional<QJsonObject> call(const QJsonObject& request, int& status) const;

private:
    std::function<std::optional<uid_t>()> m_consoleUID;
    QString m_executable;
};

}  // namespace tessiv::helper
