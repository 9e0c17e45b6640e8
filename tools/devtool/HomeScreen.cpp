// tessiv-devtool screen home: the home page over the real connection model,
// the core and the system proxy (a file store with --store), with the power
// button's action and the rate task as the main window gives them. --state
// poses a state over stand-ins of the engine and the system proxy instead.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && HAVE_TESSIV_CONNECTION && HAVE_TESSIV_HOME

#include "LiveConnection.h"
#include "connection/ConnectionFakes.h"

#include "engine/CoreProcess.h"

#include "screens/home/OverviewPresentation.h"
#include "screens/home/OverviewScreen.h"
#include "screens/home/ServersScreen.h"
#include "ui/AppPreferences.h"
#include "ui/KeyedTask.h"
#include "ui/OperationFeedback.h"
#include "ui/widgets/OperationFeedbackPresenter.h"
#include "ui/widgets/SheetFrame.h"

#include <QCommandLineParser>
#include <QPointer>
#include <QTextStream>
#include <QVBoxLayout>

namespace tessiv::devtool {
namespace {

using Kind = ConnectionState::Kind;

// Two plain nodes, for posed states without --profile.
const QByteArray kPosedProfile = R"(
proxies:
  - {name: "HK 01", type: ss, server: hk.example, port: 443, cipher: aes-128-gcm, password: x}
  - {name: "JP 02", type: ss, server: jp.example, port: 443, cipher: aes-128-gcm, password: x}
)";

// One stream serves every line this page prints. Callers end with Qt::endl, which flushes, so a
// script reading the output gets each line as it happens.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// The sleep wants a stop token; this one comes from a source that is not asked to stop, so the
// wait runs its full length.
QCoro::Task<void> pause(std::chrono::milliseconds delay) {
    std::stop_source never;
    co_await platform::sleepFor(delay, never.get_token());
}

// Polls every 20 ms and has no deadline. A start or restore held at a closed gate would keep it
// waiting forever, so finish() opens the gates before calling it.
QCoro::Task<void> settled(ConnectionModel& model) {
    while (model.hasLifecycleTask() || model.connection().kind() == Kind::connecting ||
           model.connection().kind() == Kind::disconnecting)
        co_await pause(std::chrono::milliseconds(20));
}

// Everything one shown home page needs, kept until the tool ends.
struct Home {
    // Set only without --state; fakeEngine and fakeProxy are set only with it. Code below tests
    // these pointers to tell the two modes apart.
    std::shared_ptr<MihomoConnectionEngine> liveEngine;
    testing::CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<testing::FakeEngine> fakeEngine;
    std::shared_ptr<testing::FakeSystemProxy> fakeProxy;
    std::unique_ptr<ConnectionModel> model;
    std::optional<MihomoProfile> profile;
    // Optional so that it can be ended ahead of the model, which its task refers to.
    std::optional<KeyedTask<QDateTime>> rates;
    OperationFeedbackState feedback;
    // The open node sheet's banner: while it is open the page's stays empty.
    OperationFeedbackState sheetFeedback;
    // Clears itself when the closed sheet is deleted, so null means that no sheet is open.
    QPointer<ServersSheet> sheet;
    QWidget* page = nullptr;
    bool isDemo = false;
    bool signedIn = false;
    std::optional<int> proxyPort;

    ~Home() {
        rates.reset();
        model.reset();
        if (fakeEngine) fakeEngine->gates.openAll();
        if (fakeProxy) fakeProxy->gates.openAll();
    }

    // The power button's action, as the main window words it.
    void connect() {
        // Tested before the sign-in, so a signed-out user can still act on an existing connection:
        // with the kind connected and signedIn false, this branch is taken, not the account page.
        if (model->connection().kind() != Kind::disconnected || isDemo) {
            model->changeConnection(isDemo, std::nullopt, std::nullopt);
        } else if (!signedIn) {
            out() << "open account page" << Qt::endl;
        } else if (profile && model->selectedServer()) {
            // Needs both a profile and a chosen node; with either missing, the picker opens
            // instead.
            model->changeConnection(false, profile, proxyPort);
        } else {
            openServers();
        }
    }

    // The node sheet over the window, as the window opens it.
    void openServers() {
        // Printed for each request, even when the sheet is already open and the next line returns.
        out() << "open node picker" << Qt::endl;
        if (sheet) return;
        auto* opened = new ServersSheet(
            *model, isDemo, signedIn, false, [] { out() << "retry" << Qt::endl; },
            [this] {
                out() << "testLatency" << Qt::endl;
                model->testLatencies(isDemo, profile);
            },
            [] { out() << "openAccount" << Qt::endl; }, [] { out() << "openStore: openPlans(purchase)" << Qt::endl; },
            page->window());
        // Deletion on close is what empties `sheet` and lets the picker open again.
        opened->setAttribute(Qt::WA_DeleteOnClose);
        new OperationFeedbackPresenter(opened, &sheetFeedback);
        QObject::connect(opened, &QDialog::finished, opened, [] { out() << "node picker closed" << Qt::endl; });
        // Recorded before the sheet opens, so a message raised meanwhile already goes to the
        // sheet's banner rather than the page's.
        sheet = opened;
        SheetFrame::open(opened);
    }

    void updateRateKey() {
        // Gone once the page is: the clean-up still publishes states.
        if (!rates) return;
        rates->setKey(networkRatesKey(model->connection(), model->liveProfile().has_value(), isDemo));
    }

    // Brings the posed state about over the stand-ins.
    QCoro::Task<bool> pose(QString state) {
        // A live run always has an empty state and leaves here, so the lines below may use
        // fakeEngine and fakeProxy without a null check.
        if (state.isEmpty() || state == u"disconnected") co_return true;
        if (state == u"connected" && isDemo) {
            model->changeConnection(true, std::nullopt, std::nullopt);
            co_await settled(*model);
            co_return model->connection().kind() == Kind::connected;
        }
        // The gate has to close before the connection is asked for; otherwise the start could go
        // through and the connecting state would pass by.
        if (state == u"connecting") fakeEngine->gates.close(QStringLiteral("start"));
        model->changeConnection(false, profile, std::nullopt);
        if (state == u"connecting") {
            while (model->connection().kind() != Kind::connecting) co_await pause(std::chrono::milliseconds(20));
            // The start stays held on purpose, so the page remains in this state until finish()
            // opens the gate.
            co_return true;
        }
        // Both remaining states are reached by disconnecting, so a full connection has to stand
        // first.
        co_await settled(*model);
        if (model->connection().kind() != Kind::connected) co_return false;
        if (state == u"connected") co_return true;
        // Set only now that the connection is up, so that connecting ran undisturbed: a held
        // restore keeps the model disconnecting, a failing one leads to restorationRequired.
        if (state == u"disconnecting") fakeProxy->gates.close(QStringLiteral("restore"));
        else fakeProxy->restoreFailure = SystemProxyError::configFailure(SystemProxyError::kLockOperation, 1);
        model->disconnect();
        const Kind wanted = state == u"disconnecting" ? Kind::disconnecting : Kind::restorationRequired;
        // Gives up after 500 rounds of 20 ms, about ten seconds. The loop may end either way, so
        // the kind is compared once more for the result.
        for (int i = 0; i < 500 && model->connection().kind() != wanted; ++i)
            co_await pause(std::chrono::milliseconds(20));
        co_return model->connection().kind() == wanted;
    }

    // Leaves nothing behind: no connection, no core, the system proxy restored.
    QCoro::Task<void> finish() {
        // From here updateRateKey() returns early, so the state changes of the clean-up start no
        // new rate task.
        rates.reset();
        // Undoes what pose() set up: without open gates settled() would not return, and with the
        // failure left in place the restore would fail again.
        if (fakeEngine) {
            fakeEngine->gates.openAll();
            fakeProxy->gates.openAll();
            fakeProxy->restoreFailure.reset();
        }
        co_await settled(*model);
        // A pose may have been held in connecting and have become connected once its gate opened,
        // so the kind is read only after settling.
        if (model->connection().kind() == Kind::connected) {
            model->disconnect();
            co_await settled(*model);
        }
        co_await model->shutdown([]() -> QCoro::Task<bool> { co_return true; });
    }
};

std::optional<ScreenInstance> makeHome(ScreenContext& context) {
    const auto& options = context.options;
    const QCommandLineParser& parser = context.parser;
    auto home = std::make_shared<Home>();
    home->isDemo = options.demo;
    home->signedIn = options.signedIn;
    home->proxyPort = context.preferences.proxyPort();

    // The built-in nodes serve posed states only. A file given with --profile wins over them, and
    // a live run without one has no profile at all.
    const std::optional<QByteArray> posed =
        options.state.isEmpty() ? std::nullopt : std::optional<QByteArray>(kPosedProfile);
    if (!readProfile(parser.value(QStringLiteral("profile")), posed, home->profile, context.err)) return std::nullopt;

    QList<QUrl> probeURLs;
    for (const QString& url : parser.values(QStringLiteral("probe-url"))) probeURLs << QUrl(url);
    if (options.state.isEmpty()) {
        // The empty state directory lets liveConnection() choose its own default, which depends on
        // whether a store was given.
        auto live = liveConnection(parser.value(QStringLiteral("store")), QString(), probeURLs);
        home->liveEngine = live.engine;
        home->model = std::make_unique<ConnectionModel>(std::move(live.dependencies));
    } else {
        home->fakeEngine = std::make_shared<testing::FakeEngine>(home->log);
        home->fakeProxy = std::make_shared<testing::FakeSystemProxy>(home->log);
        home->fakeProxy->helper = parser.isSet(QStringLiteral("helper"));
        ConnectionModel::Dependencies dependencies;
        dependencies.engine = home->fakeEngine;
        // Captures the log, not the Home, so the model's factory does not depend on this object's
        // lifetime.
        dependencies.makeEngine = [log = home->log] { return std::make_shared<testing::FakeEngine>(log); };
        dependencies.systemProxy = home->fakeProxy;
        home->model = std::make_unique<ConnectionModel>(std::move(dependencies));
    }
    ConnectionModel& model = *home->model;
    // The node list as the window loads it: samples in demo mode, else the
    // profile's nodes (none without a profile).
    if (options.demo) model.replaceServers(VPNServer::all());
    else if (home->profile) model.replaceServers(home->profile->servers());

    // Holds a plain reference to the model, which is why both finish() and the destructor reset
    // `rates` before the model goes.
    home->rates.emplace([&model](QDateTime since, std::stop_token token) {
        return model.monitorNetworkRates(since, token);
    });
    // The slots and callbacks below take a plain pointer: Home owns the model, so a shared pointer
    // stored in the model's connections would form a cycle and neither would be freed.
    Home* raw = home.get();
    QObject::connect(&model, &ConnectionModel::connectionChanged, &model, [raw] {
        raw->updateRateKey();
        // Where the core runs, for scripts that send traffic or stop it.
        if (raw->liveEngine && raw->model->connection().isConnected()) {
            // The session is checked as well as the state, since it can be empty and both lines
            // read from it.
            if (const auto& session = raw->liveEngine->engine().session()) {
                out() << "core " << session->process->pid() << Qt::endl;
                out() << "port " << session->mixedPort << Qt::endl;
            }
        }
    });
    // The window shows each new message of the model as its banner.
    QObject::connect(&model, &ConnectionModel::feedbackChanged, &model, [raw] {
        // An emptied message is ignored here, so it does not clear a banner. Only the banner on
        // top gets the message: the sheet's while it is open, else the page's.
        if (const auto& feedback = raw->model->feedback()) (raw->sheet ? raw->sheetFeedback : raw->feedback).set(feedback);
    });

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // openServers() takes its parent window from this pointer, so it is set before the power
    // button can be pressed.
    home->page = page;
    layout->addWidget(new OverviewScreen(model, options.demo, options.signedIn, [raw] { raw->connect(); },
                                         [raw] { raw->openServers(); }));
    new OperationFeedbackPresenter(page, &home->feedback);

    ScreenInstance instance;
    instance.widget = page;
    instance.size = QSize(980, 760);
    const QString state = options.state;
    // The state is captured by value because the host runs this after makeHome() has returned.
    instance.ready = [raw, state]() -> QCoro::Task<bool> {
        // Awaited by name: this compiler may destroy a temporary of a co_await
        // expression twice.
        auto pose = raw->pose(state);
        if (co_await std::move(pose)) co_return true;
        QTextStream(stderr) << "could not pose the state " << state << Qt::endl;
        co_return false;
    };
    instance.finish = [raw]() -> QCoro::Task<void> { co_await raw->finish(); };
    // This shared reference keeps Home alive once makeHome() returns, and with it the `raw`
    // pointer in the callbacks above.
    instance.keep(home);
    return instance;
}

// The state names offered here are the ones pose() acts on; a new one needs a branch there too.
const ScreenRegistration registration{
    QStringLiteral("home"),
    {QStringLiteral("the home page: connection panel, power button, route mode, live traffic"),
     {QStringLiteral("disconnected"), QStringLiteral("connecting"), QStringLiteral("connected"),
      QStringLiteral("disconnecting"), QStringLiteral("restorationRequired")},
     {{QStringLiteral("store"), QStringLiteral("system proxy in a file store (default: the desktop's settings)"),
       QStringLiteral("dir")},
      {QStringLiteral("profile"), QStringLiteral("engine profile whose nodes the page connects to"),
       QStringLiteral("file")},
      {QStringLiteral("probe-url"), QStringLiteral("connectivity check endpoint (repeatable)"), QStringLiteral("url")},
      {QStringLiteral("helper"), QStringLiteral("with --state: the system proxy goes through the helper")}},
     makeHome}};

}  // namespace
}  // namespace tessiv::devtool

#endif
