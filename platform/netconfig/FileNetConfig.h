#pragma once

#include "netconfig/NetConfig.h"

#include <QString>

namespace tessiv::platform {

// Network preferences kept in JSON files of one folder, for tests and for the
// end-to-end runs on machines without a desktop:
//   preferences.json  {"services": [{"id", "name", "enabled",
//                       "proxies": {"enabled", "configuration": {…}}}]}
//   state.json        {"primary": {"IPv4": id, "IPv6": id}, "proxies": {…,
//                      "ExceptionsList": ["host", …]}}
//   preferences.lock  the session lock (flock, exclusive, never waiting)
// A commit replaces preferences.json in one rename; an apply puts the primary
// service's stored configuration into state.json as the effective proxies.
class FileNetConfig final : public NetConfig {
public:
    explicit FileNetConfig(QString directory);

    OpenedPrefs openPrefs() override;
    std::unique_ptr<NetState> openState() override;
    // The folder itself: state.json is replaced there by a rename.
    QStringList watchPaths() const override { return {m_directory}; }

    const QString& directory() const { return m_directory; }

    static QString preferencesFile() { return QStringLiteral("preferences.json"); }
    static QString stateFile() { return QStringLiteral("state.json"); }
    static QString lockFile() { return QStringLiteral("preferences.lock"); }

private:
    QString m_directory;
};

}  // namespace tessiv::platform
