#pragma once

#include "files/LockFile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tessiv {

// One running application per user. The first process takes the lock file
// and listens on a local socket "tessiv-<uid>" in the user's private runtime
// folder; a later launch finds the lock taken, asks the first to reopen its
// window and ends. Only a folder of the user's own with mode 0700 is used,
// only processes of the same user are heard, and a request goes only to a
// listener of the same user.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // A reopen request: the fixed word "reopen" or "reopen --update-install-failed",
    // optionally followed by a line holding the desktop's activation token.
    struct Reopen {
        bool updateInstallFailed = false;
        QString activationToken;

        friend bool operator==(const Reopen&, const Reopen&) = default;
    };

    enum class Role { primary, secondary, unavailable };

    // `directories`: the folders to meet in, best first; a folder that is not
    // the user's own with mode 0700 is passed over. By default the trusted
    // $XDG_RUNTIME_DIR, then a private folder in the temporary folder.
    explicit SingleInstance(QStringList directories = defaultDirectories(), QObject* parent = nullptr);
    explicit SingleInstance(const QString& directory, QObject* parent = nullptr)
        : SingleInstance(QStringList{directory}, parent) {}
    ~SingleInstance() override;

    static QStringList defaultDirectories();
    // The folder the claim settled on (before it: the first one given).
    QString directory() const;
    QString socketPath() const;
    QString lockPath() const;

    // primary: this process holds the lock; secondary: another process holds
    // it. A folder whose lock cannot be taken as a regular file (a directory,
    // a link, a file the user cannot open) is an error there, not a second
    // instance: the next folder is tried, so every launch meets in the same
    // place. unavailable: no folder serves (the application then runs on its
    // own). Needs no application object.
    Role claim();
    // As the primary, once the event loop's application object exists:
    // listens for requests. False when the socket cannot be made.
    bool listen();

    // As a secondary: delivers the request to the primary, retrying while it
    // is still starting to listen. False when nobody took it, and when the
    // listener is another user's: nothing is sent to it.
    bool sendReopen(const Reopen& request, int timeoutMilliseconds = 5000) const;

    // The wire form and its reading; anything but the fixed forms is none.
    static QByteArray encode(const Reopen& request);
    static std::optional<Reopen> decode(const QByteArray& message);

    static constexpr qsizetype kMaximumWordSize = 64;
    static constexpr qsizetype kMaximumTokenSize = 256;

Q_SIGNALS:
    void reopenRequested(const tessiv::SingleInstance::Reopen& request);

private:
    void accept();
    void read(QLocalSocket* socket);

    QStringList m_directories;
    QString m_directory;
    platform::LockFile m_lock;
    QLocalServer* m_server = nullptr;
};

}  // namespace tessiv
