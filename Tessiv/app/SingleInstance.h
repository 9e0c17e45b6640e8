#pragma once

#include "files/LockFile.h"

#include <QObject>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tessiv {

// One running application per user. The first process takes the lock file
// and listens on a local socket "tessiv-<uid>" in the runtime directory; a
// later launch finds the lock taken, asks the first to reopen its window and
// ends. Only processes of the same user are heard.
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

    // `directory`: the runtime directory; by default $XDG_RUNTIME_DIR.
    explicit SingleInstance(QString directory = defaultDirectory(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultDirectory();
    QString socketPath() const;
    QString lockPath() const;

    // primary: this process holds the lock; secondary: another process holds
    // it; unavailable: the lock file cannot be made (the application then
    // runs on its own). Needs no application object.
    Role claim();
    // As the primary, once the event loop's application object exists:
    // listens for requests. False when the socket cannot be made.
    bool listen();

    // As a secondary: delivers the request to the primary, retrying while it
    // is still starting to listen. False when nobody took it.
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

    QString m_directory;
    platform::LockFile m_lock;
    QLocalServer* m_server = nullptr;
};

}  // namespace tessiv
