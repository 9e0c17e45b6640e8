// tessiv-devtool screen window: the main window itself, started in demo mode
// (no panel configured) over stand-ins of the engine and the system proxy,
// optionally posed connected through the power button or as relaunched
// after a failed update installation.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_APP) && HAVE_TESSIV_HOME

#include "app/TessivAppDelegate.h"
#include "app/TessivWindow.h"
#include "connection/ConnectionFakes.h"
#include "connection/ConnectionModel.h"
#include "settings/UserDefaults.h"
#include "ui/AppPreferences.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tessiv::devtool {
namespace {

struct WindowRun {
    testing::CallLog log = std::make_shared<QStringList>();
    std::unique_ptr<ConnectionModel> model;
    std::unique_ptr<TessivAppDelegate> delegate;
};

// Waits, running the event loop, until `done` holds or the time is up.
QCoro::Task<bool> waitFor(std::function<bool()> done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(20);
        co_await timer;
    }
    co_return true;
}

std::optional<ScreenInstance> makeWindow(ScreenContext& context) {
    if (!context.options.demo) {
        context.err << "screen window runs in demo mode only: add --demo" << Qt::endl;
        return std::nullopt;
    }
    auto run = std::make_shared<WindowRun>();
    ConnectionModel::Dependencies dependencies;
    dependencies.engine = std::make_shared<testing::FakeEngine>(run->log);
    dependencies.makeEngine = [log = run->log] { return std::make_shared<testing::FakeEngine>(log); };
    dependencies.systemProxy = std::make_shared<testing::FakeSystemProxy>(run->log);
    run->model = std::make_unique<ConnectionModel>(std::move(dependencies));
    run->delegate = std::make_unique<TessivAppDelegate>();

    auto defaults = platform::UserDefaults::standard();
    auto* window = new TessivWindow(*run->delegate, *run->model, context.preferences, TessivWindowObjects::demo(defaults));
    ScreenInstance instance;
    instance.widget = window;
    instance.size = QSize(1140, 790);
    const QString state = context.options.state;
    // As relaunched by the installer after a failed installation.
    window->setPendingUpdateInstallFailure(state == QLatin1String("installFailed"));
    QPointer<TessivWindow> guard(window);
    ConnectionModel* model = run->model.get();
    instance.ready = [guard, model, state]() -> QCoro::Task<bool> {
        // Tasks are named before they are awaited: temporaries inside a
        // co_await expression are not safe with this compiler.
        auto starting = waitFor([guard] { return !guard || guard->startupPhase() == StartupPhase::ready; },
                                std::chrono::seconds(20));
        const bool started = co_await std::move(starting);
        if (!guard || !started) co_return false;
        if (state == QLatin1String("connected")) {
            guard->connect();
            auto connecting = waitFor([model] { return model->connection().isConnected(); }, std::chrono::seconds(10));
            const bool connected = co_await std::move(connecting);
            if (!connected) co_return false;
            // The banner of the simulated connection fades on its own; the
            // header is what the picture is for.
        }
        co_return true;
    };
    instance.keep(run);
    return instance;
}

const ScreenRegistration registration{
    QStringLiteral("window"),
    {QStringLiteral("the main window in demo mode; --state connected presses the power button, installFailed starts "
                    "as after a failed update installation"),
     {QStringLiteral("ready"), QStringLiteral("connected"), QStringLiteral("installFailed")},
     {},
     makeWindow}};

}  // namespace
}  // namespace tessiv::devtool

#endif
