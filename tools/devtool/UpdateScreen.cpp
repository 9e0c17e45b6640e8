// tessiv-devtool screen update: the software-update sheet over a release
// check's result, with a stand-in download that poses each step.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_UPDATE_SHEET)

#include "screens/update/UpdateSheet.h"

#include "async/Sleep.h"
#include "ui/Cancellation.h"
#include "update/MacOSUpdateError.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QHBoxLayout>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace tessiv::devtool {
namespace {

using namespace std::chrono_literals;
using Kind = UpdateCheckState::Kind;
using Stage = UpdateSheetModel::Stage;

// Poses the software-update sheet at a chosen check result or download step. The state name
// selects a Pose, from which the callback makes the release, the check state and a model whose
// download comes from posedDownload. The ready coroutine then drives that model with trigger, as a
// user would, and waits on its changed signal until the posed stage is reached. Poses without a
// stage are ready at once.
const QCommandLineOption kVersion(QStringLiteral("current"), QStringLiteral("the installed version (default 1.0.0)"),
                                  QStringLiteral("text"), QStringLiteral("1.0.0"));
const QCommandLineOption kNotes(QStringLiteral("notes"), QStringLiteral("the release notes of an available update"),
                                QStringLiteral("text"));

const QString kSampleNotes = QStringLiteral(
    "• 连接更稳定：切换线路时不再断开已有的下载。\n"
    "• Faster start-up on slow networks.\n"
    "• Release notes are shown as written: <b>no markup</b>, & no links.\n"
    "• 修复了若干问题。\n• Fixed a crash when the keyring was locked.\n• 改进了流量统计的准确性。\n"
    "• Improved accessibility labels across the app.");

// What each --state shows, and the download step it reaches.
struct Pose {
    // The table fills these fields by position, so their order is part of its meaning:
    // {Kind::available, false, false} is an optional update without a connection.
    UpdateCheckState::Kind kind = Kind::available;
    bool required = false;
    bool connected = true;
    // Empty when the pose shows only a check result; ready then starts no download.
    std::optional<Stage> stage;
};

// The table is built on the first call, which happens during static initialisation, when the
// registration below collects its state names.
const std::map<QString, Pose>& poses() {
    static const std::map<QString, Pose> table{
        {QStringLiteral("checking"), {Kind::checking}},
        {QStringLiteral("connectionRequired"), {Kind::connectionRequired, false, false}},
        {QStringLiteral("current"), {Kind::current}},
        {QStringLiteral("unpublished"), {Kind::unpublished}},
        {QStringLiteral("unavailable"), {Kind::unavailable}},
        {QStringLiteral("available"), {Kind::available}},
        {QStringLiteral("required"), {Kind::available, true}},
        {QStringLiteral("disconnected"), {Kind::available, false, false}},
        {QStringLiteral("downloading"), {Kind::available, false, true, Stage::downloading}},
        {QStringLiteral("verifying"), {Kind::available, false, true, Stage::verifying}},
        {QStringLiteral("ready"), {Kind::available, false, true, Stage::ready}},
        {QStringLiteral("failed"), {Kind::available, false, true, Stage::failed}},
        {QStringLiteral("installing"), {Kind::available, false, true, Stage::installing}},
    };
    return table;
}

// Stands in for the real download: the posed step is reached and held.
UpdateSheetModel::Prepare posedDownload(std::optional<Stage> stage) {
    return [stage](RemoteConfiguration::MacOSUpdate release, UpdateTransfer::Progress onProgress,
                   std::function<void()> onVerifying, std::stop_token stop) -> QCoro::Task<PreparedMacOSUpdate> {
        // Reported for every stage, so each posed download passes through this progress value
        // first.
        onProgress(0.42);
        // Thrown before onVerifying, so the failure comes out of the downloading step.
        if (stage == Stage::failed) throw MacOSUpdateError(MacOSUpdateError::Kind::download);
        // For Stage::verifying this call is made and the wait below then holds the step. For
        // Stage::downloading it is skipped, which leaves the progress at 0.42. With no stage, as
        // when the button is pressed by hand in the available pose, it behaves like verifying.
        if (stage != Stage::downloading) onVerifying();
        // Installing needs a finished download as well, since the model has to be at ready before
        // the install can be triggered.
        if (stage == Stage::ready || stage == Stage::installing) co_return PreparedMacOSUpdate{{}, {}, {}, release.version};
        co_await platform::sleepFor(24h, stop);
        // There is no prepared update to return after the wait, so the coroutine ends with an
        // exception instead.
        throw Cancelled();
    };
}

const ScreenRegistration registration{
    QStringLiteral("update"),
    {QStringLiteral("the software-update sheet over a release check's result"),
     [] {
         QStringList names;
         // A std::map iterates in key order, so the names are listed sorted and not in the order
         // of the table.
         for (const auto& [name, pose] : poses()) names << name;
         return names;
     }(),
     {kVersion, kNotes},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         const QString name = context.options.state.isEmpty() ? QStringLiteral("available") : context.options.state;
         // at() throws for a name that is not in the table, so the state has to be one of the
         // names registered above.
         const Pose pose = poses().at(name);
         const QString current = context.parser.value(kVersion);
         RemoteConfiguration::MacOSUpdate release{QStringLiteral("1.1.0"), QUrl(QStringLiteral("https://example.invalid/t")),
                                                  std::nullopt,
                                                  context.parser.isSet(kNotes) ? context.parser.value(kNotes) : kSampleNotes,
                                                  pose.required};
         // Only the available kind carries the release; the other kinds are made from the
         // installed version alone.
         const UpdateCheckState state = pose.kind == Kind::available
                                            ? UpdateCheckState::available(current, release, pose.required)
                                            : UpdateCheckState::make(pose.kind, current);
         // The model sees a missing connection as an empty start time.
         const auto since = pose.connected ? std::optional(QDateTime::currentDateTimeUtc()) : std::nullopt;
         auto* model = new UpdateSheetModel(
             state, since, [] { QTextStream(stdout) << "retry" << Qt::endl; },
             [](PreparedMacOSUpdate) -> QCoro::Task<void> {
                 // The window would shut the connection down here; the tool says it cannot.
                 co_await platform::sleepFor(3s, {});
                 // The install ends here after three seconds, so the installing pose lasts only
                 // about that long before the error arrives.
                 throw MacOSUpdateError(MacOSUpdateError::Kind::proxyRecoveryFailed);
             },
             posedDownload(pose.stage));
         model->setLocale(context.options.locale);
         QObject::connect(model, &UpdateSheetModel::dismissRequested, model,
                          [] { QTextStream(stdout) << "dismiss" << Qt::endl; });

         auto* page = new QWidget;
         page->setObjectName(QStringLiteral("updateSheetHost"));
         auto* layout = new QHBoxLayout(page);
         auto* sheet = new UpdateSheet(model, page);
         // The sheet needs the model at construction, so ownership is handed over afterwards. The
         // page owns the sheet and the sheet owns the model, and deleting the page frees all
         // three.
         model->setParent(sheet);
         // Shown inside the tool's window rather than as a window of its own.
         sheet->setWindowFlags(Qt::Widget);
         layout->addWidget(sheet, 0, Qt::AlignCenter);

         ScreenInstance instance;
         instance.widget = page;
         instance.size = QSize(560, 640);
         const auto stage = pose.stage;
         instance.ready = [model, stage]() -> QCoro::Task<bool> {
             if (!stage) co_return true;
             model->trigger();
             if (stage == Stage::installing) {
                 while (model->preparation().stage != Stage::ready) co_await qCoro(model, &UpdateSheetModel::changed);
                 // The first trigger started the download; this second one, given at ready, starts
                 // the install.
                 model->trigger();
             }
             while (model->preparation().stage != *stage) co_await qCoro(model, &UpdateSheetModel::changed);
             co_return true;
         };
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
