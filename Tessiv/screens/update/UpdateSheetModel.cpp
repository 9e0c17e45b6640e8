/*
 * Carries an update from the result of a check through download and verification to installation,
 * and derives the sheet's texts and buttons from that state. Two values drive it: the check state,
 * set from outside, and the preparation, whose stage the model moves itself. trigger() starts a
 * download or an installation as a coroutine task; progress comes back through onMainThread with
 * the id of its download, so late reports can be told apart. Changes are announced by changed,
 * upon which listeners read everything again. leave() ends the work and gives up a package that
 * was ready.
 */
#include "screens/update/UpdateSheetModel.h"

#include "update/MacOSUpdateDownload.h"

#include "appdir/ApplicationDirectory.h"
#include "ui/Cancellation.h"
#include "ui/Localization.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tessiv {

namespace {

Q_LOGGING_CATEGORY(lcUpdateSheet, "tessiv.update.sheet")

using Kind = UpdateCheckState::Kind;
using ErrorKind = MacOSUpdateError::Kind;

// Runs `work` on the main thread later, while `model` still exists; the
// callbacks of a download come from its worker threads.
void onMainThread(QPointer<UpdateSheetModel> model, std::function<void(UpdateSheetModel&)> work) {
    // Posted to the application object, which lives on the main thread, because the model may be
    // gone by the time a worker calls. The queued connection defers the work even for a call from
    // the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, work = std::move(work)] {
            // Tested on the main thread just before use, so the model cannot be deleted there
            // between the test and the call.
            if (model) work(*model);
        },
        Qt::QueuedConnection);
}

}  // namespace

UpdateSheetModel::UpdateSheetModel(UpdateCheckState state, std::optional<QDateTime> connectedSince,
                                   std::function<void()> retry, Install install, Prepare prepare, QObject* parent)
    : QObject(parent),
      m_state(std::move(state)),
      m_connectedSince(std::move(connectedSince)),
      m_retry(std::move(retry)),
      m_install(std::move(install)),
      m_prepare(std::move(prepare)),
      m_download([this](QUuid id, std::stop_token token) { return prepareUpdate(id, std::move(token)); }) {}

UpdateSheetModel::~UpdateSheetModel() {
    // Whoever listened may be half gone already.
    blockSignals(true);
    // Covers a model destroyed without its sheet finishing; if leave() has already run, it returns
    // at once.
    leave();
}

// Parameters are taken by value because the coroutine keeps its own copies while suspended. What
// it throws surfaces at the co_await in prepareUpdate(), which turns it into the failed stage.
UpdateSheetModel::Prepare UpdateSheetModel::systemPrepare() {
    return [](RemoteConfiguration::MacOSUpdate release, UpdateTransfer::Progress onProgress,
              std::function<void()> onVerifying, std::stop_token stop) -> QCoro::Task<PreparedMacOSUpdate> {
        // Looked up before anything is fetched, so an application that cannot be located costs no
        // download.
        const auto application = platform::ApplicationDirectory::located();
        if (!application) throw MacOSUpdateError(ErrorKind::installationLocation);
        co_return co_await MacOSUpdateDownload::prepare(std::move(release), *application, std::move(onProgress),
                                                        std::move(onVerifying), std::move(stop));
    };
}

QString UpdateSheetModel::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

void UpdateSheetModel::setState(const UpdateCheckState& state) {
    // An equal state is not announced, which spares the sheet a full rebuild.
    if (state == m_state) return;
    m_state = state;
    Q_EMIT changed();
}

void UpdateSheetModel::setConnectedSince(const std::optional<QDateTime>& since) {
    if (since == m_connectedSince) return;
    m_connectedSince = since;
    // The download's fetching belongs to the connection it started on; a
    // check already under way goes on.
    if (m_download.key() && m_preparation.stage == Stage::downloading) {
        stopDownload();
        // Uses replacePreparation() because changed is emitted once below, for the connection and
        // the stage together.
        replacePreparation(Preparation{Stage::failed, {}, {}, ErrorKind::connectionRequired});
    }
    Q_EMIT changed();
}

void UpdateSheetModel::setLocale(const std::optional<QLocale>& locale) {
    m_locale = locale;
    Q_EMIT changed();
}

void UpdateSheetModel::setPreparation(Preparation preparation) {
    replacePreparation(std::move(preparation));
    Q_EMIT changed();
}

// Stores the preparation without emitting changed; callers with more to alter emit it themselves,
// others use setPreparation(). Only a change of stage is logged, so progress reports within one
// download stay out of the log.
void UpdateSheetModel::replacePreparation(Preparation preparation) {
    if (preparation.stage != m_preparation.stage) {
        // Indexed by the stage's integer value, so the words must keep the order of the Stage
        // enumerators; a new stage needs an entry here.
        static constexpr const char* kStages[] = {"downloading", "ready", "failed", "idle", "verifying", "installing"};
        if (preparation.stage == Stage::failed)
            qCInfo(lcUpdateSheet, "Update failed: %s", MacOSUpdateError(preparation.error).what());
        else
            qCInfo(lcUpdateSheet, "Update %s", kStages[int(preparation.stage)]);
    }
    m_preparation = std::move(preparation);
}

UpdateSheetModel::Status UpdateSheetModel::status() const {
    switch (m_state.kind) {
    // The empty icon name is what makes the sheet show its spinner.
    case Kind::checking: return {text(u"正在检查更新…", u"Checking for updates…"), std::nullopt, QString(), false};
    case Kind::connectionRequired:
        return {text(u"请先连接线路", u"Connect to a node"),
                text(u"连接后即可检查更新。", u"You can check for updates once connected."), u"network"_s, true};
    case Kind::current: return {text(u"已是最新版本", u"You\u2019re up to date"), std::nullopt, u"checkmark"_s, false};
    case Kind::unpublished: return {text(u"暂无可用更新", u"No updates available"), std::nullopt, u"checkmark"_s, false};
    case Kind::unavailable:
        return {text(u"暂时无法检查更新", u"Couldn\u2019t check for updates"),
                text(u"请稍后重试。", u"Try again in a moment."), u"exclamationmark"_s, true};
    case Kind::available:
        if (m_state.required)
            return {text(u"需要更新客户端", u"Update required"),
                    text(u"请下载并安装最新版。", u"Download and install the latest version."), u"arrow.down.to.line"_s,
                    true};
        return {text(u"发现新版本", u"Update available"), std::nullopt, u"arrow.down.to.line"_s, false};
    }
    return {};
}

QString UpdateSheetModel::currentVersionLabel() const { return text(u"当前版本", u"Installed version"); }

QString UpdateSheetModel::currentVersion() const {
    return m_state.currentVersion.isEmpty() ? text(u"未知", u"Unknown") : m_state.currentVersion;
}

QString UpdateSheetModel::latestVersionLabel() const { return text(u"最新版本", u"Latest version"); }

std::optional<QString> UpdateSheetModel::latestVersion() const {
    if (m_state.kind != Kind::available || !m_state.release) return std::nullopt;
    return m_state.release->version;
}

QString UpdateSheetModel::releaseNotesHeading() const { return text(u"更新说明", u"Release notes"); }

// Notes that are only white space count as none, so " \n" gives no section in the sheet instead of
// an empty one under a heading.
std::optional<QString> UpdateSheetModel::releaseNotes() const {
    if (m_state.kind != Kind::available || !m_state.release || !m_state.release->releaseNotes) return std::nullopt;
    const QString notes = m_state.release->releaseNotes->trimmed();
    if (notes.isEmpty()) return std::nullopt;
    return notes;
}

UpdateSheetModel::PreparationStatus UpdateSheetModel::preparationStatus() const {
    using K = PreparationStatus::Kind;
    switch (m_preparation.stage) {
    case Stage::downloading:
        // The fraction is empty until the first report arrives, and may stay so if the download
        // cannot tell its size; the sheet then shows a spinner.
        return {K::progress, text(u"正在下载安装包…", u"Downloading the update…"), m_preparation.fraction, false};
    case Stage::verifying: return {K::progress, text(u"正在校验安装包…", u"Verifying the update…"), std::nullopt, false};
    case Stage::installing:
        return {K::progress, text(u"正在恢复系统代理…", u"Restoring the system proxy…"), std::nullopt, false};
    case Stage::ready:
        return {K::message,
                text(u"安装包已验证。安装时会断开线路并重新打开客户端。",
                     u"Update verified. The app will disconnect and restart to install it."),
                std::nullopt, false};
    case Stage::failed:
        return {K::message, MacOSUpdateError(m_preparation.error).message(m_locale), std::nullopt, true};
    case Stage::idle:
        // Explains the disabled download button, which isActionEnabled() ties to the same missing
        // connection.
        if (m_state.kind == Kind::available && !m_connectedSince)
            return {K::message, text(u"连接线路后可下载更新。", u"Connect to a node to download the update."),
                    std::nullopt, false};
        return {};
    }
    return {};
}

std::optional<QString> UpdateSheetModel::installationErrorText() const {
    if (!m_installationError) return std::nullopt;
    return MacOSUpdateError(*m_installationError).message(m_locale);
}

// Follows what close() will do: work in progress is cancelled, an optional update is put off, and
// anything else, including a required update, is simply closed.
QString UpdateSheetModel::closeTitle() const {
    switch (m_preparation.stage) {
    case Stage::downloading:
    case Stage::verifying:
    case Stage::installing: return text(u"取消", u"Cancel");
    default: break;
    }
    if (m_state.kind == Kind::available && !m_state.required) return text(u"稍后", u"Later");
    return text(u"关闭", u"Close");
}

// The stage counts only while an update is available. Downloading, verifying and installing offer
// nothing, so the button cannot start the same work twice; a failure offers the download again.
UpdateSheetModel::Action UpdateSheetModel::action() const {
    switch (m_state.kind) {
    case Kind::unavailable: return Action::retry;
    case Kind::available:
        switch (m_preparation.stage) {
        case Stage::idle:
        case Stage::failed: return Action::download;
        case Stage::ready: return Action::install;
        default: return Action::none;
        }
    default: return Action::none;
    }
}

QString UpdateSheetModel::actionTitle() const {
    switch (action()) {
    case Action::retry: return text(u"重试", u"Try Again");
    case Action::download: return text(u"下载更新", u"Download Update");
    case Action::install: return text(u"安装并重启", u"Install and Restart");
    case Action::none: break;
    }
    return {};
}

// Only the download needs a connection; a new check or the installation of a verified package may
// start without one.
bool UpdateSheetModel::isActionEnabled() const { return action() != Action::download || m_connectedSince.has_value(); }

void UpdateSheetModel::close() {
    // Cancelling returns to idle and keeps the sheet open, so a second close is needed to dismiss
    // it. While installing, control falls through to dismissRequested, and the sheet's end then
    // cancels the installation through leave().
    if (m_preparation.stage == Stage::downloading || m_preparation.stage == Stage::verifying) {
        stopDownload();
        setPreparation({});
        return;
    }
    Q_EMIT dismissRequested();
}

void UpdateSheetModel::trigger() {
    // The action is worked out anew at the click, so the current state decides, not the title the
    // button was built with.
    switch (action()) {
    case Action::retry:
        if (m_retry) m_retry();
        break;
    case Action::download: startDownload(); break;
    case Action::install: startInstallation(); break;
    case Action::none: break;
    }
}

void UpdateSheetModel::startDownload() {
    // Repeats the button's condition for calls that do not come from an enabled button.
    if (!m_connectedSince) return;
    m_installationError.reset();
    // The stage is set before the key, since onProgress() ignores reports unless the stage is
    // already downloading.
    replacePreparation(Preparation{Stage::downloading});
    // A new identity every time: anything the previous download still sends is dropped.
    m_download.setKey(QUuid::createUuid());
    Q_EMIT changed();
}

QCoro::Task<void> UpdateSheetModel::prepareUpdate(QUuid id, std::stop_token token) {
    // The state may have moved on between the request and this start, so everything the download
    // relies on is tested again; a stale start ends without touching the preparation.
    if (token.stop_requested() || m_download.key() != id || !m_connectedSince || m_state.kind != Kind::available ||
        !m_state.release) {
        co_return;
    }
    // The model can be deleted while the coroutine is suspended below, so the code after it and
    // the callbacks hold a guarded pointer.
    QPointer<UpdateSheetModel> self(this);
    auto onProgress = [self, id](std::optional<double> fraction) {
        onMainThread(self, [id, fraction](UpdateSheetModel& model) { model.onProgress(id, fraction); });
    };
    auto onVerifying = [self, id] {
        onMainThread(self, [id](UpdateSheetModel& model) { model.onVerifying(id); });
    };
    std::optional<PreparedMacOSUpdate> prepared;
    std::optional<ErrorKind> failure;
    try {
        prepared = co_await m_prepare(*m_state.release, onProgress, onVerifying, token);
    } catch (const MacOSUpdateError& error) {
        failure = error.kind();
    } catch (...) {
        // Errors of any other type are reported as a failed download, so no exception leaves the
        // task and the sheet always gets a reason.
        failure = ErrorKind::download;
    }
    // A stopped task may outlive the sheet: nothing of it is touched then.
    if (token.stop_requested() || !self) {
        // Until it is stored in the model, the package belongs to this task, so each early exit
        // has to discard it.
        if (prepared) prepared->discard();
        co_return;
    }
    // Another download has taken over, and its stage must not be overwritten by this one's result.
    if (m_download.key() != id) {
        if (prepared) prepared->discard();
        co_return;
    }
    stopDownload();
    // Exactly one of the two is set here: the try block fills prepared, either handler fills
    // failure, so the dereference below has a value.
    if (prepared)
        setPreparation(Preparation{Stage::ready, {}, std::move(prepared), {}});
    else
        setPreparation(Preparation{Stage::failed, {}, {}, *failure});
}

void UpdateSheetModel::onProgress(const QUuid& id, std::optional<double> fraction) {
    // The stage is tested as well as the id, because a report still queued when verification began
    // would otherwise set the stage back to downloading.
    if (m_download.key() != id || m_preparation.stage != Stage::downloading) return;
    setPreparation(Preparation{Stage::downloading, fraction});
}

void UpdateSheetModel::onVerifying(const QUuid& id) {
    if (m_download.key() != id) return;
    setPreparation(Preparation{Stage::verifying});
}

void UpdateSheetModel::startInstallation() {
    if (m_preparation.stage != Stage::ready || !m_preparation.update) return;
    // Copied because setPreparation() below replaces the preparation that holds it, while the task
    // needs the package for the installation and for a return to ready.
    const PreparedMacOSUpdate update = *m_preparation.update;
    m_installationError.reset();
    setPreparation(Preparation{Stage::installing});
    QPointer<UpdateSheetModel> self(this);
    // The task captures copies of the package and the install function and only a guarded pointer
    // to the model, which may be deleted before the installation ends.
    m_installationTask = platform::TaskHandle::start(
        [self, update, install = m_install](std::stop_token token) -> QCoro::Task<void> {
            std::optional<ErrorKind> failure;
            try {
                if (!install) throw MacOSUpdateError(ErrorKind::install);
                co_await install(update);
            } catch (const MacOSUpdateError& error) {
                failure = error.kind();
            } catch (...) {
                failure = ErrorKind::install;
            }
            // After success the stage stays at installing, so neither button action nor package is
            // offered again.
            if (!failure) {
                if (self) self->m_installationTask = {};
                co_return;
            }
            // Nobody is left to try again, so the package is discarded here; leave() does not do
            // it for an installation under way.
            if (token.stop_requested() || !self) {
                update.discard();
                if (self) self->m_installationTask = {};
                co_return;
            }
            self->m_installationTask = {};
            // Set before setPreparation(), whose changed signal makes the sheet read the error.
            // Going back to ready with the same package lets the user install again without
            // another download.
            self->m_installationError = *failure;
            self->setPreparation(Preparation{Stage::ready, {}, update, {}});
        });
}

void UpdateSheetModel::leave() {
    // Both the sheet's finished signal and the destructor lead here; the flag makes the later call
    // do nothing, so a package is not discarded twice.
    if (m_left) return;
    m_left = true;
    stopDownload();
    m_installationTask.cancel();
    // Only a ready package is the model's to discard. During installation the task still uses its
    // copy, so the stage is kept as it is and the cancelled task cleans up after itself if it
    // fails.
    if (m_preparation.stage == Stage::ready && m_preparation.update) m_preparation.update->discard();
    if (m_preparation.stage != Stage::installing) m_preparation = Preparation{};
    Q_EMIT changed();
}

}  // namespace tessiv
