#pragma once

// A main window in demo mode for benchmarks: no configuration source, the
// real engine and an in-process system proxy over a file store in a scratch
// folder, standard defaults in a scratch file.

#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "auth/Authorizer.h"
#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"
#include "connection/SystemProxyController.h"
#include "netconfig/FileNetConfig.h"
#include "settings/FileUserDefaults.h"
#include "systemproxy/SystemProxy.h"
#include "ui/AppPreferences.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace tessiv::bench {

inline ConnectionModel::Dependencies demoDependencies(const QTemporaryDir& store) {
    auto config = std::make_shared<platform::FileNetConfig>(store.path());
    auto proxy = std::make_shared<SystemProxy>(SystemProxy::Mode::InProcess, store.filePath(QStringLiteral("state")),
                                               config, std::make_shared<platform::LocalAuthorizer>(),
                                               QStringLiteral("Tessiv"));
    ConnectionModel::Dependencies dependencies;
    dependencies.engine = std::make_shared<MihomoConnectionEngine>();
    dependencies.makeEngine = &MihomoConnectionEngine::make;
    dependencies.systemProxy = std::make_shared<SystemProxyController>(proxy, nullptr);
    return dependencies;
}

// The benchmarks' main: a widget application on the offscreen platform.
inline int runBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline void waitUntilReady(const TessivWindow& window) {
    while (window.startupPhase() != StartupPhase::ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace tessiv::bench
