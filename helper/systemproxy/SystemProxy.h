#pragma once

#include "systemproxy/Journal.h"
#include "systemproxy/SystemProxyError.h"

#include "auth/Authorizer.h"
#include "files/LockFile.h"
#include "netconfig/NetConfig.h"

#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tessiv {

// Points the proxies of the active network services at a local port, answers
// whether that is still so, and puts the previous settings back from a restore
// journal that outlives the process. One instance per state directory: the
// helper daemon's private one (helper mode, as root) or the user's
// $XDG_DATA_HOME/tessiv (in-process mode, under the network authorization).
// All work runs, one operation at a time, on the instance's own worker
// "tessiv.system-proxy"; failures are thrown as SystemProxyError.
class SystemProxy {
public:
    enum class Mode { Helper, InProcess };

    static const QString kJournalFile;
    static const QString kLockFile;

    // Touches nothing on disk. displayName is the program's name for the
    // text of alreadyInUse.
    SystemProxy(Mode mode, QString directory, std::shared_ptr<platform::NetConfig> config,
                std::shared_ptr<platform::Authorizer> authorizer, QString displayName);
    ~SystemProxy();
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    // The in-process mode's directory: "tessiv" in the user's data folder.
    static QString inProcessDirectory();

    QCoro::Task<void> enable(qint64 port, bool enableSOCKS = false);
    // Never throws: any failure is the answer false.
    QCoro::Task<bool> isAppliedToActiveServices();
    QCoro::Task<void> restore();
    // The helper's name for restore().
    QCoro::Task<void> recoverIfNeeded();

    const QString& directory() const { return m_directory; }

private:
    template <typename T, typename Body>
    QCoro::Task<T> perform(Body body);

    void enableLocked(qint64 port, bool enableSOCKS);
    void applyChange(platform::NetPrefs& prefs, const QStringList& active, const Journal& draft, bool& journalWritten);
    bool isAppliedLocked();
    void restoreBody();
    void restoreLocked();

    QStringList activeServiceIDs(platform::NetState& state) const;
    std::unique_ptr<platform::NetPrefs> openLockedSession();
    void networkAuthorization();
    void acquireOwnership();
    void releaseOwnership();
    void writeJournal(const Journal& journal);
    std::optional<Journal> readJournal() const;
    bool journalPresent() const;
    QString journalPath() const;

    std::unique_ptr<QThreadPool> m_queue;
    QString m_directory;
    bool m_runsAsHelper;
    std::shared_ptr<platform::NetConfig> m_config;
    std::shared_ptr<platform::Authorizer> m_authorizer;
    QString m_displayName;
    platform::LockFile m_lock;
    bool m_authorized = false;
    std::optional<Journal> m_liveJournal;
};

}  // namespace tessiv
