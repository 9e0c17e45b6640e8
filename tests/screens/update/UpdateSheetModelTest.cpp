/*
 * These tests drive the update sheet's model without a sheet, a network or an installer. Harness
 * gives the model coroutines that record themselves as Download or Installation objects and then
 * sleep on a gate, so a test decides when and how they end. Control runs from trigger() or close()
 * into the model, from there into a fake, and back once the test sets an outcome and notifies the
 * gate. The event loop must turn with settle() between an action and its check. Staged updates are
 * real directories under a temporary root, so keeping or discarding one can be seen on disk.
 */
#include "screens/update/UpdateSheetModel.h"

#include "async/Notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using tessiv::MacOSUpdateError;
using tessiv::PreparedMacOSUpdate;
using tessiv::RemoteConfiguration;
using tessiv::UpdateCheckState;
using tessiv::UpdateSheetModel;
using Stage = UpdateSheetModel::Stage;
using ErrorKind = MacOSUpdateError::Kind;
using Kind = UpdateCheckState::Kind;

namespace {

// One pass may resume a coroutine that posts the next piece of work, so several passes let such a
// chain run out. There is no waiting here: with nothing pending, processEvents() returns at once.
void settle() {
    for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The required flag goes in twice, once inside the release and once for the state itself, so the
// two agree.
UpdateCheckState availableState(const std::optional<QString>& notes = QString("Fixes"), bool required = false) {
    return UpdateCheckState::available("1.0.0", {"1.1.0", QUrl("https://example.com/t"), std::nullopt, notes, required},
                                       required);
}

// One download the test ends when it likes.
struct Download {
    // The model's own callbacks, kept so that a test can call them at any moment, even after the
    // model has given the download up.
    tessiv::UpdateTransfer::Progress progress;
    std::function<void()> verifying;
    tessiv::platform::Notifier gate;
    std::optional<PreparedMacOSUpdate> result;
    std::optional<ErrorKind> error;
    // Looked at before error, so it wins when both are set.
    bool foreignError = false;

    // The result has to be stored before the gate opens, because the coroutine dereferences it as
    // soon as it resumes. settle() then carries the outcome into the model, so callers can check
    // straight away.
    void succeed(PreparedMacOSUpdate update) {
        result = std::move(update);
        gate.notify();
        settle();
    }
    void fail(ErrorKind kind) {
        // As in succeed(), the outcome comes first and the wake-up second. Notified with neither
        // an error nor a result, the coroutine would read an empty optional.
        error = kind;
        gate.notify();
        settle();
    }
};

// One installation attempt the test ends when it likes.
struct Installation {
    // Opening the gate with no error set is a success: the coroutine simply runs to its end.
    tessiv::platform::Notifier gate;
    std::optional<ErrorKind> error;
    bool foreignError = false;
    PreparedMacOSUpdate update;
};

// Owns the model and records what the model asks for. The callbacks given to the model capture
// this, so a Harness has to stay where it was built.
class Harness {
public:
    explicit Harness(UpdateCheckState state = availableState(), bool connected = true) {
        model = std::make_unique<UpdateSheetModel>(
            std::move(state), connected ? std::optional(since()) : std::nullopt, [this] { ++retries; },
            [this](PreparedMacOSUpdate update) -> QCoro::Task<void> {
                // Shared between the vector and the coroutine frame. The test can reach the
                // attempt while the coroutine sleeps, and a later push_back() that moves the
                // vector's storage leaves the attempt where it is. After the wait the body uses
                // just this local.
                auto attempt = std::make_shared<Installation>();
                attempt->update = update;
                installations.push_back(attempt);
                co_await attempt->gate.wait();
                if (attempt->foreignError) throw std::runtime_error("not an update error");
                if (attempt->error) throw MacOSUpdateError(*attempt->error);
            },
            [this](RemoteConfiguration::MacOSUpdate, tessiv::UpdateTransfer::Progress progress,
                   std::function<void()> verifying, std::stop_token) -> QCoro::Task<PreparedMacOSUpdate> {
                // The stop token is left unnamed and unread, so cancelling does not wake this
                // fake. It stays at its gate until the test opens it, which is how results that
                // arrive too late are produced.
                auto download = std::make_shared<Download>();
                download->progress = std::move(progress);
                download->verifying = std::move(verifying);
                downloads.push_back(download);
                co_await download->gate.wait();
                if (download->foreignError) throw std::runtime_error("not an update error");
                if (download->error) throw MacOSUpdateError(*download->error);
                co_return *download->result;
            });
        // A fixed locale keeps the expected texts independent of the machine's language.
        model->setLocale(QLocale(QLocale::Chinese, QLocale::China));
        QObject::connect(model.get(), &UpdateSheetModel::dismissRequested, [this] { ++dismissals; });
    }

    // A fixed moment, so that a test can derive a different one from it and have it count as
    // another connection.
    static QDateTime since() { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC); }

    // A staged update on disk, so that its discarding shows.
    PreparedMacOSUpdate staged() {
        // The counter gives each staged copy its own directory: the first ends in 1, the next in
        // 2. Checking one copy therefore says nothing about another in the same root.
        const QString directory = root.path() + "/.tessiv-update-" + QString::number(++stages);
        EXPECT_TRUE(QDir().mkpath(directory + "/tessiv"));
        return {directory, directory + "/tessiv", root.path() + "/tessiv", "1.1.0"};
    }

    // Presses the main button, whatever it currently stands for. It starts a download just when
    // the model is in a state to offer one; a disconnected model ignores it.
    void download() {
        model->trigger();
        settle();
    }
    Stage stage() const { return model->preparation().stage; }

    // Declared before the model and so destroyed after it: the staged directories are still there
    // while the model goes away, and the temporary directory then removes what is left.
    QTemporaryDir root;
    int stages = 0;
    std::unique_ptr<UpdateSheetModel> model;
    std::vector<std::shared_ptr<Download>> downloads;
    std::vector<std::shared_ptr<Installation>> installations;
    int retries = 0;
    int dismissals = 0;
};

bool exists(const PreparedMacOSUpdate& update) { return QFileInfo::exists(update.directory); }

}  // namespace

// The straight path from idle through downloading and verifying to ready, with the button titles
// along the way.
TEST(UpdateSheetModelTest, DownloadsChecksAndOffersTheInstallation) {
    Harness h;
    EXPECT_EQ(h.model->action(), UpdateSheetModel::Action::download);
    EXPECT_EQ(h.model->actionTitle(), "下载更新");
    h.download();
    ASSERT_EQ(h.downloads.size(), 1U);
    EXPECT_EQ(h.stage(), Stage::downloading);
    // Until the first progress report there is no fraction at all, which is not the same as zero.
    EXPECT_FALSE(h.model->preparation().fraction);
    EXPECT_EQ(h.model->closeTitle(), "取消");
    EXPECT_EQ(h.model->action(), UpdateSheetModel::Action::none);

    h.downloads[0]->progress(0.25);
    settle();
    EXPECT_EQ(h.model->preparation().fraction, 0.25);
    EXPECT_EQ(h.model->preparationStatus().text, "正在下载安装包…");
    h.downloads[0]->verifying();
    h.downloads[0]->progress(0.5);  // sent before verification, arriving after it
    settle();
    EXPECT_EQ(h.stage(), Stage::verifying);
    EXPECT_EQ(h.model->preparationStatus().text, "正在校验安装包…");

    const auto update = h.staged();
    h.downloads[0]->succeed(update);
    EXPECT_EQ(h.stage(), Stage::ready);
    // The ID belongs to a running download and is gone once the result has been taken.
    EXPECT_FALSE(h.model->downloadID());
    EXPECT_EQ(h.model->preparationStatus().text, "安装包已验证。安装时会断开线路并重新打开客户端。");
    EXPECT_EQ(h.model->actionTitle(), "安装并重启");
    EXPECT_EQ(h.model->closeTitle(), "稍后");

    // Closing the sheet while ready throws the staged copy away.
    h.model->close();
    EXPECT_EQ(h.dismissals, 1);
    // close() merely asks for dismissal here. With no sheet to react, the test calls leave()
    // itself, and that is the call after which the directory must be gone and the stage idle.
    h.model->leave();
    EXPECT_FALSE(exists(update));
    EXPECT_EQ(h.stage(), Stage::idle);
}

// Two downloads overlap: the first is cancelled but its fake is still asleep, the second is
// current. Nothing the first one reports may reach the second.
TEST(UpdateSheetModelTest, ResultsOfACancelledDownloadAreDropped) {
    Harness h;
    h.download();
    const auto first = h.model->downloadID();
    h.model->close();  // Cancel: the sheet stays
    EXPECT_EQ(h.dismissals, 0);
    EXPECT_EQ(h.stage(), Stage::idle);
    EXPECT_FALSE(h.model->downloadID());

    h.download();
    ASSERT_EQ(h.downloads.size(), 2U);
    // A fresh ID tells the two downloads apart, though both are for the same release.
    EXPECT_NE(h.model->downloadID(), first);
    // Late calls from the cancelled download. Were they accepted, the stage would turn to
    // verifying and the fraction to 0.9; instead the second download still has no fraction.
    h.downloads[0]->progress(0.9);
    h.downloads[0]->verifying();
    settle();
    EXPECT_EQ(h.stage(), Stage::downloading);
    EXPECT_FALSE(h.model->preparation().fraction);

    // A late success still brings a staged directory that nobody will install, so the model has to
    // delete it while the current download carries on.
    const auto late = h.staged();
    h.downloads[0]->succeed(late);
    EXPECT_FALSE(exists(late));
    EXPECT_EQ(h.stage(), Stage::downloading);

    h.downloads[1]->progress(0.3);
    settle();
    EXPECT_EQ(h.model->preparation().fraction, 0.3);
    h.downloads[1]->fail(ErrorKind::invalidSignature);
    EXPECT_EQ(h.stage(), Stage::failed);
    EXPECT_EQ(h.model->preparationStatus().text, "无法确认安装包的签名，请联系在线客服。");
    EXPECT_TRUE(h.model->preparationStatus().warning);
    // A failure is not final: the button offers the download again.
    EXPECT_EQ(h.model->action(), UpdateSheetModel::Action::download);
}

// Fetching depends on the connection it began with; verification no longer does. Losing or
// replacing the connection therefore fails the one and leaves the other running.
TEST(UpdateSheetModelTest, AConnectionChangeStopsOnlyTheFetching) {
    struct Case {
        const char* name;
        bool verifying;
        // Empty means disconnected. A time other than since() means a new connection, which ends
        // the fetching just as a disconnect does, although the model is connected again.
        std::optional<QDateTime> next;
        Stage expected;
    };
    const std::vector<Case> cases{
        {"disconnect while downloading", false, std::nullopt, Stage::failed},
        {"reconnect while downloading", false, Harness::since().addSecs(60), Stage::failed},
        {"disconnect while verifying", true, std::nullopt, Stage::verifying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.download();
        if (c.verifying) {
            h.downloads[0]->verifying();
            settle();
        }
        h.model->setConnectedSince(c.next);
        EXPECT_EQ(h.stage(), c.expected);
        // The fake ends successfully in every case, after the connection change. Where the model
        // has already failed, the staged copy must be dropped and the error must stay; where it
        // was verifying, the copy is kept and becomes ready.
        const auto update = h.staged();
        h.downloads[0]->succeed(update);
        if (c.expected == Stage::failed) {
            EXPECT_EQ(h.model->preparation().error, ErrorKind::connectionRequired);
            EXPECT_EQ(h.model->preparationStatus().text, "请连接线路后重新下载。");
            EXPECT_FALSE(exists(update));
            EXPECT_EQ(h.stage(), Stage::failed);
        } else {
            EXPECT_EQ(h.stage(), Stage::ready);
            EXPECT_TRUE(exists(update));
        }
    }
}

// An exception that is not a MacOSUpdateError carries no kind, so the model picks one by the
// phase: download while downloading, install while installing.
TEST(UpdateSheetModelTest, ErrorsOfOtherKindsShowAsDownloadAndInstallFailures) {
    Harness h;
    h.download();
    h.downloads[0]->foreignError = true;
    h.downloads[0]->gate.notify();
    settle();
    EXPECT_EQ(h.model->preparation().error, ErrorKind::download);

    h.download();
    const auto update = h.staged();
    h.downloads[1]->succeed(update);
    // At ready the same trigger() that began the download starts the installation.
    h.model->trigger();
    settle();
    ASSERT_EQ(h.installations.size(), 1U);
    h.installations[0]->foreignError = true;
    h.installations[0]->gate.notify();
    settle();
    EXPECT_EQ(h.stage(), Stage::ready);
    EXPECT_EQ(h.model->installationError(), ErrorKind::install);
    EXPECT_EQ(h.model->installationErrorText(), "无法安装更新，请稍后重试。");
    // The verified copy survives a failed installation, so another attempt needs no new download.
    EXPECT_TRUE(exists(update));
}

TEST(UpdateSheetModelTest, InstallingHandsTheUpdateOverAndKeepsItWhenRefused) {
    Harness h;
    h.download();
    const auto update = h.staged();
    h.downloads[0]->succeed(update);
    h.model->trigger();
    settle();
    EXPECT_EQ(h.stage(), Stage::installing);
    EXPECT_EQ(h.model->preparationStatus().text, "正在恢复系统代理…");
    EXPECT_EQ(h.model->closeTitle(), "取消");
    // While installing, the sheet may not be dismissed by the window, though the close button
    // still has a title and works.
    EXPECT_FALSE(h.model->isInteractivelyDismissable());
    ASSERT_EQ(h.installations.size(), 1U);
    EXPECT_EQ(h.installations[0]->update.directory, update.directory);

    h.installations[0]->error = ErrorKind::proxyRecoveryFailed;
    h.installations[0]->gate.notify();
    settle();
    EXPECT_EQ(h.stage(), Stage::ready);
    EXPECT_EQ(h.model->installationErrorText(), "请先回到首页恢复系统代理设置，再安装更新。");
    EXPECT_TRUE(exists(update));

    // A second attempt that succeeds leaves the rest to the window.
    h.model->trigger();
    settle();
    // Starting again clears the error of the previous attempt before the new one has ended.
    EXPECT_FALSE(h.model->installationError());
    h.installations[1]->gate.notify();
    settle();
    EXPECT_EQ(h.stage(), Stage::installing);
    EXPECT_TRUE(exists(update));
}

// Once the sheet has been left, a failed installation has nobody to retry it, so its copy is
// deleted. After a success the copy must remain on disk.
TEST(UpdateSheetModelTest, LeavingWhileInstallingDiscardsTheUpdateOnlyIfTheInstallationFails) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "install fails" : "install succeeds");
        Harness h;
        h.download();
        const auto update = h.staged();
        h.downloads[0]->succeed(update);
        h.model->trigger();
        settle();
        h.model->close();  // the close button dismisses even now
        EXPECT_EQ(h.dismissals, 1);
        h.model->leave();
        EXPECT_EQ(h.stage(), Stage::installing);
        if (fails) h.installations[0]->error = ErrorKind::install;
        h.installations[0]->gate.notify();
        settle();
        EXPECT_EQ(exists(update), !fails);
        // With the sheet left, a failure neither returns the stage to ready nor sets an error,
        // unlike a failure that happens while the sheet is open.
        EXPECT_EQ(h.stage(), Stage::installing);
        EXPECT_FALSE(h.model->installationError());
    }
}

TEST(UpdateSheetModelTest, ShowsEachCheckResult) {
    struct Case {
        UpdateCheckState state;
        bool connected;
        QString title;
        QString detail;
        QString icon;
        bool warning;
        QString close;
        UpdateSheetModel::Action action;
        // The text below the status, taken from preparationStatus(). Nothing has been started in
        // these cases, so it is filled just when an update is offered without a connection.
        QString hint;
    };
    using A = UpdateSheetModel::Action;
    const std::vector<Case> cases{
        {UpdateCheckState::make(Kind::checking, "1.0.0"), true, "正在检查更新…", "", "", false, "关闭", A::none, ""},
        {UpdateCheckState::make(Kind::connectionRequired, "1.0.0"), false, "请先连接线路", "连接后即可检查更新。",
         "network", true, "关闭", A::none, ""},
        {UpdateCheckState::make(Kind::current, "1.0.0"), true, "已是最新版本", "", "checkmark", false, "关闭", A::none, ""},
        {UpdateCheckState::make(Kind::unpublished, "1.0.0"), true, "暂无可用更新", "", "checkmark", false, "关闭",
         A::none, ""},
        {UpdateCheckState::make(Kind::unavailable, "1.0.0"), true, "暂时无法检查更新", "请稍后重试。",
         "exclamationmark", true, "关闭", A::retry, ""},
        {availableState(), true, "发现新版本", "", "arrow.down.to.line", false, "稍后", A::download, ""},
        {availableState("x", true), true, "需要更新客户端", "请下载并安装最新版。", "arrow.down.to.line", true,
         "关闭", A::download, ""},
        {availableState(), false, "发现新版本", "", "arrow.down.to.line", false, "稍后", A::download,
         "连接线路后可下载更新。"},
        {UpdateCheckState::make(Kind::current, "1.0.0"), false, "已是最新版本", "", "checkmark", false, "关闭", A::none,
         ""},
    };
    for (const auto& c : cases) {
        // Some rows share a title, so the connection is added to tell them apart in a failure
        // message.
        SCOPED_TRACE(c.title.toStdString() + (c.connected ? " connected" : " disconnected"));
        Harness h(c.state, c.connected);
        const auto status = h.model->status();
        EXPECT_EQ(status.title, c.title);
        // A missing detail is read as a null QString, which compares equal to the empty text in
        // the table.
        EXPECT_EQ(status.detail.value_or(QString()), c.detail);
        EXPECT_EQ(status.icon, c.icon);
        EXPECT_EQ(status.warning, c.warning);
        EXPECT_EQ(h.model->closeTitle(), c.close);
        EXPECT_EQ(h.model->action(), c.action);
        // Being disconnected disables the download and no other action. The disconnected row with
        // no action still expects true, and so does retry.
        EXPECT_EQ(h.model->isActionEnabled(), c.action != A::download || c.connected);
        EXPECT_EQ(h.model->preparationStatus().text, c.hint);
        EXPECT_EQ(h.model->latestVersion().has_value(), c.state.kind == Kind::available);
    }
}

TEST(UpdateSheetModelTest, EnglishTextsVersionsAndNotes) {
    // An empty current version is shown as a word for unknown, in the language of the moment.
    Harness h(UpdateCheckState::make(Kind::current, ""));
    // The territory stays China while the language changes, so the texts follow the language.
    h.model->setLocale(QLocale(QLocale::English, QLocale::China));
    EXPECT_EQ(h.model->status().title, QString::fromUtf8("You\u2019re up to date"));
    EXPECT_EQ(h.model->currentVersion(), "Unknown");
    EXPECT_EQ(h.model->closeTitle(), "Close");
    h.model->setLocale(QLocale(QLocale::Chinese, QLocale::China));
    EXPECT_EQ(h.model->currentVersion(), "未知");

    struct Notes {
        std::optional<QString> given;
        std::optional<QString> shown;
    };
    // Notes made of white space count as none. Otherwise the ends are trimmed, while the blank
    // line inside, the tags and the entity come through untouched.
    for (const auto& n : std::vector<Notes>{{std::nullopt, std::nullopt},
                                            {" \n\t ", std::nullopt},
                                            {"\n <b>bold</b> &amp;\n\nmore \n", "<b>bold</b> &amp;\n\nmore"}}) {
        Harness notes(availableState(n.given));
        EXPECT_EQ(notes.model->releaseNotes(), n.shown);
        EXPECT_EQ(notes.model->latestVersion(), "1.1.0");
    }
}

TEST(UpdateSheetModelTest, ButtonsDoNothingWithoutTheirPreconditions) {
    Harness disconnected(availableState(), false);
    // The button's action is download, but without a connection trigger() must not even call the
    // transfer.
    disconnected.download();
    EXPECT_TRUE(disconnected.downloads.empty());
    EXPECT_EQ(disconnected.stage(), Stage::idle);

    Harness unavailable(UpdateCheckState::make(Kind::unavailable, "1.0.0"));
    unavailable.model->trigger();
    EXPECT_EQ(unavailable.retries, 1);
    unavailable.model->close();
    EXPECT_EQ(unavailable.dismissals, 1);

    // The state turning away from available leaves a running download without effect.
    Harness changed;
    changed.download();
    // The fake download is still asleep at this point. close() then has to leave the stage idle,
    // although the state no longer offers an update.
    changed.model->setState(UpdateCheckState::make(Kind::checking, "1.0.0"));
    changed.model->close();
    EXPECT_EQ(changed.stage(), Stage::idle);
}
