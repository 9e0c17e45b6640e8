// tessiv-devtool screen nodes (also: servers): the node picker sheet over the
// real connection model, its nodes from --profile (or the samples with
// --demo), the core and the system proxy as `screen home` has them. The
// window's actions are worded as the window does them and printed where they
// leave the sheet. --state poses a state over stand-ins instead.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && HAVE_TESSIV_CONNECTION && HAVE_TESSIV_HOME

#include "LiveConnection.h"
#include "connection/ConnectionFakes.h"

#include "engine/MihomoEngineError.h"
#include "screens/home/ServersScreen.h"
#include "ui/Localization.h"
#include "ui/OperationFeedback.h"
#include "ui/widgets/OperationFeedbackPresenter.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <QVBoxLayout>

namespace tessiv::devtool {
namespace {

using Kind = ConnectionState::Kind;
using namespace Qt::Literals::StringLiterals;

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QCoro::Task<void> pause(std::chrono::milliseconds delay) {
    std::stop_source never;
    co_await platform::sleepFor(delay, never.get_token());
}

struct Nodes {
    std::shared_ptr<MihomoConnectionEngine> liveEngine;
    testing::CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<testing::FakeEngine> fakeEngine;
    std::shared_ptr<testing::FakeSystemProxy> fakeProxy;
    std::unique_ptr<ConnectionModel> model;
    std::optional<MihomoProfile> profile;
    OperationFeedbackState feedback;
    bool isDemo = false;
    int nodesRevision = 0;

    ~Nodes() {
        model.reset();
        if (fakeEngine) fakeEngine->gates.openAll();
        if (fakeProxy) fakeProxy->gates.openAll();
    }

    QCoro::Task<bool> pose(QString state) {
        if (state.isEmpty() || state == u"list" || state == u"empty" || state == u"loading") co_return true;
        if (state == u"reloading") {
            // The window's reload of a listed node set, as its progress banner tells.
            feedback.show(localized(u"正在更新线路…"_s, u"Refreshing nodes…"_s), OperationFeedback::Kind::progress);
            co_await pause(std::chrono::milliseconds(400));
            co_return true;
        }
        if (state == u"error") {
            // A failed load: no nodes, and the load's error as the banner.
            feedback.show(u"暂时无法读取服务数据，请稍后重试。"_s, OperationFeedback::Kind::error);
            // Until the banner has faded in.
            co_await pause(std::chrono::milliseconds(400));
            co_return true;
        }
        if (state == u"testing") {
            // A run whose probes are held: every node stays under test.
            model->testLatencies(isDemo, profile);
            co_return model->isTestingLatency();
        }
        if (state == u"connected") {
            model->changeConnection(isDemo, profile, std::nullopt);
            for (int i = 0; i < 200 && !model->connection().isConnected(); ++i)
                co_await pause(std::chrono::milliseconds(20));
            co_return model->connection().isConnected();
        }
        co_return false;
    }

    QCoro::Task<void> finish() {
        if (fakeEngine) fakeEngine->gates.openAll();
        while (model->hasLifecycleTask() || model->connection().kind() == Kind::connecting ||
               model->connection().kind() == Kind::disconnecting)
            co_await pause(std::chrono::milliseconds(20));
        if (model->connection().kind() == Kind::connected) model->disconnect();
        co_await model->shutdown([]() -> QCoro::Task<bool> { co_return true; });
    }
};

std::optional<ScreenInstance> makeNodes(ScreenContext& context) {
    const auto& options = context.options;
    const QCommandLineParser& parser = context.parser;
    auto nodes = std::make_shared<Nodes>();
    nodes->isDemo = options.demo;
    const QString state = options.state;

    // Posed states outside demo mode list the nodes of a small profile.
    const bool posed = !options.demo && !state.isEmpty() && state != u"list";
    const std::optional<QByteArray> fallback = posed ? std::optional<QByteArray>(R"(
proxies:
  - {name: "🇭🇰 Hong Kong 01", type: ss, server: hk.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "东京 02", type: ss, server: jp.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "Taipei 03", type: ss, server: tw.example, port: 443, cipher: aes-128-gcm, password: x}
)")
                                                     : std::nullopt;
    if (!readProfile(parser.value(u"profile"_s), fallback, nodes->profile, context.err)) return std::nullopt;

    QList<QUrl> probeURLs;
    for (const QString& url : parser.values(u"probe-url"_s)) probeURLs << QUrl(url);
    if (state.isEmpty() || state == u"list") {
        auto live = liveConnection(parser.value(u"store"_s), QString(), probeURLs);
        nodes->liveEngine = live.engine;
        nodes->model = std::make_unique<ConnectionModel>(std::move(live.dependencies));
    } else {
        nodes->fakeEngine = std::make_shared<testing::FakeEngine>(nodes->log);
        nodes->fakeProxy = std::make_shared<testing::FakeSystemProxy>(nodes->log);
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = nodes->fakeEngine;
        // Probes of a posed run never answer, so the run stays in progress.
        dependencies.makeEngine = [log = nodes->log] {
            auto engine = std::make_shared<testing::FakeEngine>(log);
            engine->gates.close(u"verify"_s);
            return engine;
        };
        dependencies.systemProxy = nodes->fakeProxy;
        nodes->model = std::make_unique<ConnectionModel>(std::move(dependencies));
    }
    ConnectionModel& model = *nodes->model;
    const bool empty = state == u"empty" || state == u"error" || state == u"loading";
    // The model starts with the samples; the window lists what its load gave.
    if (!empty && options.demo) model.replaceServers(VPNServer::all());
    else if (!empty && nodes->profile) model.replaceServers(nodes->profile->servers());
    else model.replaceServers({});

    Nodes* raw = nodes.get();
    // The window copies each new message of the model into its banner.
    QObject::connect(&model, &ConnectionModel::feedbackChanged, &model, [raw] {
        if (const auto& feedback = raw->model->feedback()) raw->feedback.set(feedback);
    });

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The sheet as the window builds it: its closures as the window's own.
    auto* sheet = new ServersSheet(
        model, options.demo, options.signedIn, state == u"loading" || state == u"reloading",
        [raw] {
            ++raw->nodesRevision;
            out() << "retry: nodesRevision " << raw->nodesRevision << Qt::endl;
        },
        [raw] {
            out() << "testLatency" << Qt::endl;
            raw->model->testLatencies(raw->isDemo, raw->profile);
        },
        [] { out() << "openAccount: pageAfterSheet account, sheet closed" << Qt::endl; },
        [] { out() << "openStore: openPlans(purchase), pageAfterSheet store, sheet closed" << Qt::endl; });
    // Shown in the tool's window rather than over one.
    sheet->setWindowFlags(Qt::Widget);
    QObject::connect(sheet, &QDialog::finished, sheet, [] { out() << "sheet closed" << Qt::endl; });
    layout->addWidget(sheet);
    // Feedback shows inside the sheet, as the window arranges it.
    new OperationFeedbackPresenter(sheet, &nodes->feedback);

    ScreenInstance instance;
    instance.widget = page;
    instance.size = QSize(640, 525);
    instance.ready = [raw, state]() -> QCoro::Task<bool> {
        // Awaited by name: this compiler may destroy a temporary of a co_await
        // expression twice.
        auto pose = raw->pose(state);
        if (co_await std::move(pose)) co_return true;
        QTextStream(stderr) << "could not pose the state " << state << Qt::endl;
        co_return false;
    };
    instance.finish = [raw]() -> QCoro::Task<void> { co_await raw->finish(); };
    instance.keep(nodes);
    return instance;
}

ScreenDefinition definition() {
    return {u"the node picker sheet: search, latency test and order, node list"_s,
            {u"list"_s, u"loading"_s, u"reloading"_s, u"empty"_s, u"error"_s, u"testing"_s, u"connected"_s},
            {{u"store"_s, u"system proxy in a file store (default: the desktop's settings)"_s, u"dir"_s},
             {u"profile"_s, u"engine profile whose nodes the sheet lists"_s, u"file"_s},
             {u"probe-url"_s, u"connectivity check endpoint (repeatable)"_s, u"url"_s}},
            makeNodes};
}

const ScreenRegistration registration{u"nodes"_s, definition()};
const ScreenRegistration alias{u"servers"_s, definition()};

}  // namespace
}  // namespace tessiv::devtool

#endif
