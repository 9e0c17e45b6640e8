#pragma once

#include "connection/HelperError.h"

#include "appdir/AppInfo.h"
#include "ipc/FrameCodec.h"
#include "service/ServiceRegistration.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace tessiv {

// The application's end of the helper daemon's socket: one connection,
// reused until a successful restore; one registration, enable or restore at
// a time; every reply within 8 seconds. Main thread; nothing blocks.
class ProxyHelperClient final : public QObject {
    Q_OBJECT
public:
    static constexpr int kReplyLimitMilliseconds = 8000;

    struct Configuration {
        QString machService;        // TessivProxyService
        QString serverRequirement;  // TessivProxyServerRequirement, empty when missing
        QString socketPath;         // /run/<service>.sock
        QString unitDirectory;      // share/tessiv/systemd in the application directory
        QString displayName;        // the application's name, for the texts
        int replyLimitMilliseconds = kReplyLimitMilliseconds;
    };

    // Nothing when the Info.plist names no service.
    static std::optional<Configuration> configuration(const platform::AppInfo& info, const QString& applicationDirectory,
                                                      const QString& displayName);

    ProxyHelperClient(Configuration configuration, std::shared_ptr<platform::ServiceRegistration> registration,
                      QObject* parent = nullptr);
    ~ProxyHelperClient() override;

    // Asks the user before a registration; true to go ahead. Set by the
    // composition root, which owns the dialogs.
    std::function<QCoro::Task<bool>()> confirmRegistration;
    // Points the user to the setting that switches the helper back on.
    std::function<void()> openSettings;

    QCoro::Task<bool> isEnabled();
    QCoro::Task<void> enable(qint64 port);
    QCoro::Task<void> restore(bool openSettingsIfNeeded);
    QCoro::Task<bool> isApplied();
    QCoro::Task<void> prepareForConnection();

    // The question shown before a registration: message, informative text,
    // the two buttons.
    struct Question {
        QString message;
        QString informativeText;
        QString continueButton;
        QString cancelButton;
    };
    Question registrationQuestion() const;

    bool hasConnection() const { return m_socket != nullptr; }
    // The daemon's unit files, where a registration takes them from.
    QString socketUnitPath() const;
    static QStringList unitFiles(const Configuration& configuration);

private:
    class PendingReply;
    friend class PendingReply;
    class ChangeGuard;

    // Runs one change under the guard (made only once the guard holds);
    // when approval is missing and `pointToSettings`, points the user to the
    // setting before passing the error on.
    QCoro::Task<void> change(std::function<QCoro::Task<void>()> operation, bool pointToSettings);
    QCoro::Task<void> prepareForEnable(bool acceptsRegistration);
    QCoro::Task<void> reregister();
    QCoro::Task<void> restoreLease(bool checkApproval);
    QCoro::Task<QJsonObject> send(QJsonObject message);
    QCoro::Task<void> acquireConnection();
    bool serverIsTrusted() const;
    void readReplies();
    void dropConnection();
    HelperError error(HelperError::Kind kind, const QString& text = {}) const;

    Configuration m_configuration;
    std::shared_ptr<platform::ServiceRegistration> m_registration;
    bool m_hasValidServerRequirement = false;
    QLocalSocket* m_socket = nullptr;
    platform::FrameCodec m_codec;
    std::map<qint64, QPointer<PendingReply>> m_pending;
    qint64 m_nextId = 0;
    bool m_mayOwnLease = false;
    bool m_isChangingLease = false;
};

}  // namespace tessiv
