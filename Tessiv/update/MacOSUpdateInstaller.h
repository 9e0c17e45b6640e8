#pragma once

#include "update/PreparedMacOSUpdate.h"

#include "process/ApplicationProcesses.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace tessiv {

// Puts a prepared update in the place of the installed application directory
// and starts it again. The running application starts its own program as a
// child in installer mode (launch); that child waits for the application to
// end, checks the staged copy once more, exchanges the two directories in one
// step and starts the new application, or puts the previous one back and
// starts that with "--update-install-failed" (run).
class MacOSUpdateInstaller {
public:
    static constexpr char kMode[] = "--apply-macos-update";
    static constexpr char kStagePrefix[] = ".tessiv-update-";
    static constexpr int kMaximumVersionBytes = 64;

    // The started child; `pidfd` stays bound to it whoever reuses the number.
    struct Child {
        pid_t pid = -1;
        int pidfd = -1;
    };

    // Where both sides find things: the installed application directory and
    // the program running now.
    struct Location {
        QString application;
        QString executable;
        // The running program's application directory and program.
        static std::optional<Location> current();
    };

    // The child's world: its processes, how it says it is ready and where its
    // messages go (the system log for the real child).
    struct Context {
        Location location;
        platform::ApplicationProcesses& processes;
        std::function<bool()> signalReady;
        std::function<void(bool error, const QString& message)> log;
        std::vector<QByteArray> trustedKeys;  // empty: the build's update keys
    };

    // A staging directory's name: the prefix and a UUID (36 characters).
    static bool isStageName(const QString& name);

    // Starts the child for `update` and waits up to 5 s for its ready byte.
    // Throws MacOSUpdateError (installationLocation for paths that do not
    // belong together, install when no ready byte came) or std::system_error
    // when the program cannot start.
    static Child launch(const PreparedMacOSUpdate& update);
    static Child launch(const PreparedMacOSUpdate& update, const Location& location);

    // The child's work, given the arguments after the mode; the exit status:
    // 0 only when the new application is installed and opened.
    static int run(const QStringList& arguments, Context& context);
    // The real child: the system's processes, the ready byte on standard
    // output and the system log.
    static int run(const QStringList& arguments);

    // Removes staging directories that an earlier installation left beside
    // `application`: entries named exactly like one that are real directories
    // of the effective user with mode 0700 and that no owner holds (see
    // StageHold), nothing else. The caller holds the installation's lock.
    static void removeStaleStages(const QString& application);

    // Takes the installation's exclusive lock without waiting; -1 when another
    // process holds it or the directory cannot be opened. Close to release.
    static int lockInstallation(const QString& application);
};

}  // namespace tessiv
