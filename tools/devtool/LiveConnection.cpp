/*
 * Puts together the real engine and system proxy for a tool run and loads the profile they connect
 * with. The store path decides which network configuration is used and where its state goes by
 * default. The caller moves the dependencies into a connection model and can keep the engine
 * pointer to look at the running session.
 */
#if HAVE_TESSIV_CONNECTION

#include "LiveConnection.h"

#include "connection/SystemProxyController.h"
#include "engine/MihomoProfileError.h"

#include "appdir/AppInfo.h"
#include "auth/Authorizer.h"
#include "netconfig/DesktopNetConfig.h"
#include "netconfig/FileNetConfig.h"
#include "systemproxy/SystemProxy.h"

#include <QFile>

namespace tessiv::devtool {

LiveConnection liveConnection(const QString& store, const QString& stateDirectory, const QList<QUrl>& probeURLs) {
    std::shared_ptr<platform::NetConfig> config;
    QString directory = stateDirectory;
    if (!store.isEmpty()) {
        config = std::make_shared<platform::FileNetConfig>(store);
        // Keeps the state beside the store it belongs to; a directory given by the caller wins.
        if (directory.isEmpty()) directory = store + QStringLiteral("/tessiv-state");
    } else {
        config = platform::DesktopNetConfig::forCurrentUser();
        if (directory.isEmpty()) directory = SystemProxy::inProcessDirectory();
    }
    const auto displayName =
        platform::AppInfo::main().nonBlankString(QStringLiteral("CFBundleDisplayName")).value_or(QStringLiteral("Tessiv"));
    auto direct = std::make_shared<SystemProxy>(SystemProxy::Mode::InProcess, directory, config,
                                                std::make_shared<platform::LocalAuthorizer>(), displayName);
    LiveConnection live;
    live.engine = std::make_shared<MihomoConnectionEngine>();
    // The same object as live.engine, so what the caller reads there is what the model runs.
    live.dependencies.engine = live.engine;
    live.dependencies.makeEngine = &MihomoConnectionEngine::make;
    live.dependencies.systemProxy = std::make_shared<SystemProxyController>(direct, nullptr);
    // An empty list leaves the default endpoints of Dependencies in place.
    if (!probeURLs.isEmpty()) live.dependencies.probeURLs = probeURLs;
    return live;
}

bool readProfile(const QString& path, const std::optional<QByteArray>& fallback, std::optional<MihomoProfile>& profile,
                 QTextStream& err) {
    if (path.isEmpty() && !fallback) return true;
    QByteArray yaml = fallback.value_or(QByteArray());
    if (!path.isEmpty()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            err << "cannot read " << path << Qt::endl;
            return false;
        }
        // One byte past the limit bounds the memory used, while an oversized file still arrives
        // longer than allowed and can be told apart.
        yaml = file.read(MihomoProfile::kMaxSubscriptionBytes + 1);
    }
    try {
        profile.emplace(yaml, std::nullopt, MihomoProfile::HostReplacements{}, true);
    } catch (const MihomoProfileError& error) {
        err << error.text() << Qt::endl;
        return false;
    }
    return true;
}

}  // namespace tessiv::devtool

#endif
