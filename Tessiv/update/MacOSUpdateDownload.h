#pragma once

#include "update/PreparedMacOSUpdate.h"
#include "update/UpdateTransfer.h"

#include "service/RemoteConfiguration.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessiv {

// Turns a published release into a checked copy staged beside the installed
// application directory: checks the installation and the address, makes a
// private staging folder beside it and a private work folder in the
// temporary folder, downloads the package, opens it only once its signature
// and digest hold, finds the one application directory inside, checks it,
// copies it into the staging folder, checks the copy again and removes the
// work folder. Whatever fails, and whenever `stop` is requested, what it made
// is removed again. Throws MacOSUpdateError or Cancelled.
class MacOSUpdateDownload {
public:
    struct Options {
        std::vector<QByteArray> trustedKeys;  // empty: the build's update keys
        std::optional<QSslConfiguration> ssl;
    };

    // `onProgress` is called on the download's thread; `onVerifying` once,
    // on a worker thread, after the whole package has arrived.
    static QCoro::Task<PreparedMacOSUpdate> prepare(RemoteConfiguration::MacOSUpdate release, QString installedApp,
                                                    UpdateTransfer::Progress onProgress,
                                                    std::function<void()> onVerifying, std::stop_token stop,
                                                    Options options = {});

    // The bundle identifier of an application directory: a real directory
    // with bin/ whose Info.plist (a regular file of 1 to 262,144 bytes, not a
    // link) is a dictionary with package type "APPL" and a non-empty
    // identifier. Nothing otherwise.
    static std::optional<QString> bundleIdentifier(const QString& application);
};

}  // namespace tessiv
