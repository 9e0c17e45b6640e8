#pragma once

#include "update/MacOSUpdateError.h"
#include "update/PreparedMacOSUpdate.h"
#include "update/UpdateTransfer.h"

#include "async/TaskHandle.h"
#include "service/RemoteConfiguration.h"
#include "service/UpdateCheckState.h"
#include "ui/KeyedTask.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

// What the update sheet shows and does, without widgets: the release check's
// result, the download and check of the new version while connected, and the
// hand-over of a checked update to the window's installation. One model per
// presentation; a download lives only while the sheet is shown, and a
// result whose download is no longer the wanted one is dropped (an update
// among them discarded).
class UpdateSheetModel : public QObject {
    Q_OBJECT

public:
    enum class Stage { downloading, ready, failed, idle, verifying, installing };

    struct Preparation {
        Stage stage = Stage::idle;
        std::optional<double> fraction;              // downloading
        std::optional<PreparedMacOSUpdate> update;   // ready
        MacOSUpdateError::Kind error = MacOSUpdateError::Kind::download;  // failed
    };

    struct Status {
        QString title;
        std::optional<QString> detail;
        QString icon;  // empty while checking: a spinner instead
        bool warning = false;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // The line under the versions: a progress indicator with its label, or a message.
    struct PreparationStatus {
        enum class Kind { none, progress, message } kind = Kind::none;
        QString text;
        std::optional<double> fraction;  // progress: determinate when present
        bool warning = false;            // message: warning colour, else secondary
        friend bool operator==(const PreparationStatus&, const PreparationStatus&) = default;
    };

    enum class Action { none, retry, download, install };

    using Prepare = std::function<QCoro::Task<PreparedMacOSUpdate>(
        RemoteConfiguration::MacOSUpdate release, UpdateTransfer::Progress onProgress,
        std::function<void()> onVerifying, std::stop_token stop)>;
    using Install = std::function<QCoro::Task<void>(PreparedMacOSUpdate update)>;

    UpdateSheetModel(UpdateCheckState state, std::optional<QDateTime> connectedSince, std::function<void()> retry,
                     Install install, Prepare prepare, QObject* parent = nullptr);
    ~UpdateSheetModel() override;

    // The running application's download: the installed directory in use.
    static Prepare systemPrepare();

    // Inputs the window changes while the sheet is shown.
    void setState(const UpdateCheckState& state);
    void setConnectedSince(const std::optional<QDateTime>& since);
    void setLocale(const std::optional<QLocale>& locale);

    const UpdateCheckState& state() const { return m_state; }
    const std::optional<QDateTime>& connectedSince() const { return m_connectedSince; }
    const Preparation& preparation() const { return m_preparation; }
    const std::optional<QUuid>& downloadID() const { return m_download.key(); }
    std::optional<MacOSUpdateError::Kind> installationError() const { return m_installationError; }

    Status status() const;
    QString currentVersionLabel() const;
    QString currentVersion() const;
    QString latestVersionLabel() const;
    std::optional<QString> latestVersion() const;  // available only
    QString releaseNotesHeading() const;
    std::optional<QString> releaseNotes() const;   // available with notes that are not blank
    PreparationStatus preparationStatus() const;
    std::optional<QString> installationErrorText() const;
    QString closeTitle() const;
    Action action() const;
    QString actionTitle() const;
    bool isActionEnabled() const;
    // While installing, the sheet's own closing (the window's close) is ignored.
    bool isInteractivelyDismissable() const { return m_preparation.stage != Stage::installing; }

    // The close button: cancels a download (the sheet stays) or asks for
    // the sheet to go (dismissRequested).
    void close();
    // The further button.
    void trigger();
    // The sheet went away.
    void leave();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    QString text(const char16_t* chinese, const char16_t* english) const;
    void startDownload();
    void startInstallation();
    void setPreparation(Preparation preparation);
    // The same without telling: the caller says changed() itself. Both note a new stage in the log.
    void replacePreparation(Preparation preparation);
    void stopDownload() { m_download.setKey(std::nullopt); }
    QCoro::Task<void> prepareUpdate(QUuid id, std::stop_token token);
    void onProgress(const QUuid& id, std::optional<double> fraction);
    void onVerifying(const QUuid& id);

    UpdateCheckState m_state;
    std::optional<QDateTime> m_connectedSince;
    std::function<void()> m_retry;
    Install m_install;
    Prepare m_prepare;
    std::optional<QLocale> m_locale;
    Preparation m_preparation;
    std::optional<MacOSUpdateError::Kind> m_installationError;
    platform::TaskHandle m_installationTask;
    bool m_left = false;
    KeyedTask<QUuid> m_download;
};

}  // namespace tessiv
