// tessiv-devtool connection: drives the connection model with the real core
// and the in-process system proxy (a file store or the desktop settings),
// printing every state and message, for end-to-end runs.
#include "DevtoolArea.h"

#if HAVE_TESSIV_CONNECTION

#include "LiveConnection.h"

#include "connection/ConnectionModel.h"
#include "connection/MihomoConnectionEngine.h"

#include "engine/CoreProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <csignal>

namespace {

using tessiv::ConnectionModel;
using tessiv::ConnectionState;

// The defaults stand for options that were not given. An empty port is passed to the model as
// such, and a hold of 0 means the connection is ended as soon as it has been reported.
struct Options {
    QString store;
    QString stateDirectory;
    QString profile;
    QString node;
    QList<QUrl> probeURLs;
    std::optional<int> port;
    tessiv::RouteMode mode = tessiv::RouteMode::smart;
    int hold = 0;
    QString release;  // the hold also ends once this file exists
    bool retry = false;
    // An empty text means the run ends with a plain disconnect instead of the model's shutdown.
    QString shutdown;  // "", "quit:yes", "quit:no", "update"
    QString verb;
};

// The list is taken by value because parsing consumes it from the front. Any unknown option,
// missing value, bad number or second bare word gives nullopt, which the caller turns into exit
// code 2.
std::optional<Options> parse(QStringList arguments) {
    Options options;
    while (!arguments.isEmpty()) {
        const auto argument = arguments.takeFirst();
        // Takes the following argument as the option's value, or gives nullopt at the end of the
        // list. A trailing --store therefore fails its own condition, matches no later branch
        // either, and falls through to the final else.
        const auto next = [&]() -> std::optional<QString> {
            if (arguments.isEmpty()) return std::nullopt;
            return arguments.takeFirst();
        };
        std::optional<QString> value;
        // Reset for each argument; only toInt can clear it, so --port abc is refused after the
        // chain.
        bool ok = true;
        if (argument == u"--store" && (value = next())) options.store = *value;
        else if (argument == u"--state" && (value = next())) options.stateDirectory = *value;
        else if (argument == u"--profile" && (value = next())) options.profile = *value;
        else if (argument == u"--node" && (value = next())) options.node = *value;
        else if (argument == u"--probe-url" && (value = next())) options.probeURLs.append(QUrl(*value));
        else if (argument == u"--port" && (value = next())) options.port = value->toInt(&ok);
        else if (argument == u"--mode" && (value = next())) {
            if (*value == u"global") options.mode = tessiv::RouteMode::global;
            else if (*value != u"smart") return std::nullopt;
        } else if (argument == u"--hold" && (value = next())) options.hold = value->toInt(&ok);
        else if (argument == u"--release" && (value = next())) options.release = *value;
        else if (argument == u"--retry") options.retry = true;
        else if (argument == u"--shutdown" && (value = next())) options.shutdown = *value;
        else if (!argument.startsWith(u"--") && options.verb.isEmpty()) options.verb = argument;
        else return std::nullopt;
        if (!ok) return std::nullopt;
    }
    // This also catches a command line without a verb, as the empty text matches neither name.
    if (options.verb != u"connect" && options.verb != u"recover") return std::nullopt;
    if (!options.shutdown.isEmpty() && options.shutdown != u"quit:yes" && options.shutdown != u"quit:no" &&
        options.shutdown != u"update")
        return std::nullopt;
    return options;
}

QString stateName(const ConnectionState& state) {
    switch (state.kind()) {
    case ConnectionState::Kind::connected: return QStringLiteral("connected");
    case ConnectionState::Kind::disconnected: return QStringLiteral("disconnected");
    case ConnectionState::Kind::connecting: return QStringLiteral("connecting");
    case ConnectionState::Kind::disconnecting: return QStringLiteral("disconnecting");
    case ConnectionState::Kind::restorationRequired: return QStringLiteral("restorationRequired");
    }
    // Reached only for a value outside the enumeration; the switch has no default so that
    // compilers can warn about an unhandled kind.
    return {};
}

QString kindName(tessiv::OperationFeedback::Kind kind) {
    switch (kind) {
    case tessiv::OperationFeedback::Kind::progress: return QStringLiteral("progress");
    case tessiv::OperationFeedback::Kind::success: return QStringLiteral("success");
    case tessiv::OperationFeedback::Kind::warning: return QStringLiteral("warning");
    case tessiv::OperationFeedback::Kind::error: return QStringLiteral("error");
    }
    return {};
}

QTextStream& out() {
    // A single stream shared by all callers keeps their lines in order, since there is one buffer.
    // Callers end lines with Qt::endl, which flushes, so a script reading the output sees each
    // state at once.
    static QTextStream stream(stdout);
    return stream;
}

QCoro::Task<void> pause(std::chrono::milliseconds delay) {
    // The source lives in the coroutine's frame and nothing requests a stop on it, so the sleep
    // runs its full length.
    std::stop_source never;
    co_await tessiv::platform::sleepFor(delay, never.get_token());
}

// Waits until the state is no longer a passing one.
QCoro::Task<void> settled(ConnectionModel& model) {
    // The lifecycle task is checked besides the state because work can still be running while the
    // state already looks final. restorationRequired counts as settled, and there is no time
    // limit.
    while (model.hasLifecycleTask() || model.connection().kind() == ConnectionState::Kind::connecting ||
           model.connection().kind() == ConnectionState::Kind::disconnecting)
        co_await pause(std::chrono::milliseconds(20));
}

// The options are a copy in the coroutine's frame, which the lambda further down refers to. The
// model is a reference and has to outlive the task. The result is the exit code: 0 for success, 1
// for a failed run, 2 for an unreadable profile.
QCoro::Task<int> run(Options options, ConnectionModel& model, std::shared_ptr<tessiv::MihomoConnectionEngine> engine) {
    // Recovery needs neither a profile nor a node, so it is finished before the file is opened.
    if (options.verb == u"recover") {
        co_await model.recoverSystemProxy();
        co_return model.connection().kind() == ConnectionState::Kind::disconnected ? 0 : 1;
    }
    QFile file(options.profile);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "cannot read " << options.profile << '\n';
        co_return 2;
    }
    std::optional<tessiv::MihomoProfile> profile;
    try {
        // Reading one byte past the limit lets an oversized file still show as too large, without
        // loading the whole of it.
        profile.emplace(file.read(tessiv::MihomoProfile::kMaxSubscriptionBytes + 1), std::nullopt,
                        tessiv::MihomoProfile::HostReplacements{}, true);
    } catch (const tessiv::MihomoProfileError& error) {
        out() << error.text() << Qt::endl;
        co_return 1;
    }
    // The list is replaced before a node is selected from it. The node is compared with the
    // server's id, and a name that matches none leaves the selection untouched.
    model.replaceServers(profile->servers());
    for (const auto& server : profile->servers())
        if (server.id == options.node) model.select(server, false);
    model.changeMode(options.mode);
    // The call returns before the connection is up, so the outcome is read from the state after
    // settling.
    model.changeConnection(false, profile, options.port);
    co_await settled(model);
    if (model.connection().kind() != ConnectionState::Kind::connected) co_return 1;
    if (const auto& session = engine->engine().session()) {
        out() << "core " << session->process->pid() << Qt::endl;
        out() << "port " << session->mixedPort << Qt::endl;
    }
    // Held until the time is up, the release file appears, or the connection
    // ends on its own.
    const auto released = [&options] { return !options.release.isEmpty() && QFileInfo::exists(options.release); };
    // A tick lasts 100 ms, so --hold 3 gives 30 ticks, about three seconds. The release file can
    // only shorten the hold: with --hold 0 the loop body does not run, whether the file exists or
    // not.
    for (int tick = 0; tick < options.hold * 10 && model.connection().kind() == ConnectionState::Kind::connected &&
                       !released();
         ++tick)
        co_await pause(std::chrono::milliseconds(100));
    // The hold may have ended because the connection was already changing by itself, so that
    // change is waited out before the state decides the next step.
    co_await settled(model);
    if (!options.shutdown.isEmpty()) {
        // The shutdown is then tried on a connection that has been taken down first, including one
        // that ended in restorationRequired.
        if (model.connection().kind() == ConnectionState::Kind::connected) {
            model.disconnect();
            co_await settled(model);
        }
        int asked = 0;
        const bool answer = options.shutdown == u"quit:yes";
        const bool asks = options.shutdown != u"update";
        // The callback counts how often the model asks and gives the posed answer: true for
        // quit:yes, false for quit:no. For update it answers false without counting, so the
        // printed count stays 0.
        const bool result = co_await model.shutdown([&asked, answer, asks]() -> QCoro::Task<bool> {
            if (asks) ++asked;
            co_return asks && answer;
        });
        out() << "shutdown " << (result ? "true" : "false") << " asked " << asked << Qt::endl;
        // The tool ends here either way; say whether the core outlived the call.
        out() << "core alive " << (engine->hasLiveCore() ? "yes" : "no") << Qt::endl;
        co_return result ? 0 : 1;
    }
    if (model.connection().kind() == ConnectionState::Kind::connected) model.disconnect();
    co_await settled(model);
    // Tries again each second for as long as the system proxy still has to be restored; there is
    // no limit on the number of attempts. No profile or port is passed, as no new connection is
    // wanted.
    while (options.retry && model.connection().kind() == ConnectionState::Kind::restorationRequired) {
        co_await pause(std::chrono::milliseconds(1000));
        model.changeConnection(false, std::nullopt, std::nullopt);
        co_await settled(model);
    }
    co_return model.connection().kind() == ConnectionState::Kind::disconnected ? 0 : 1;
}

// QCoreApplication keeps referring to argc and argv, so they are locals declared before it and
// outlive it. The real arguments arrive as a list and go to parse instead.
int connectionMain(const QStringList& arguments) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The engine's writes to a core that has gone must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    const auto options = parse(arguments);
    if (!options) return 2;
    // Only connect needs a profile and a node, which is why parse does not insist on them.
    if (options->verb == u"connect" && (options->profile.isEmpty() || options->node.isEmpty())) return 2;

    auto live = tessiv::devtool::liveConnection(options->store, options->stateDirectory, options->probeURLs);
    // The engine is kept aside before the dependencies are moved into the model, as run still
    // needs it for the core's process id, its port and whether it is alive.
    auto engine = live.engine;
    ConnectionModel model(std::move(live.dependencies));

    // Both signals are connected before run starts, so the first state change is printed too. The
    // handlers refer to the model, which is also the sender.
    QObject::connect(&model, &ConnectionModel::connectionChanged,
                     [&model] { out() << stateName(model.connection()) << Qt::endl; });
    QObject::connect(&model, &ConnectionModel::feedbackChanged, [&model] {
        if (const auto& feedback = model.feedback())
            out() << kindName(feedback->kind) << ' ' << feedback->message << Qt::endl;
    });
    // waitFor turns the event loop until the task has finished. Model and engine stay alive in
    // this frame meanwhile, and the task's result becomes the exit code.
    return QCoro::waitFor(run(*options, model, engine));
}

const tessiv::devtool::AreaRegistration registration{
    QStringLiteral("connection"),
    QStringLiteral("[--store DIR] [--state DIR] --profile FILE --node NAME [--probe-url URL]... [--port N] "
                   "[--mode smart|global] connect [--hold SECONDS] [--release FILE] [--retry] "
                   "[--shutdown quit:yes|quit:no|update]"
                   " | [--store DIR] [--state DIR] recover"),
    connectionMain};

}  // namespace

#endif
