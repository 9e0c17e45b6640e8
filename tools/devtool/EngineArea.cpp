/*
 * Implements the "engine" area: reading a proxy profile, printing the core configuration built
 * from it, and running a real core. engineMain picks the verb; profile and config work on the file
 * alone, while start, probe and traffic share startCore, which parses the options, reads the file
 * and then drives the runStart coroutine to its end. The helpers agree on the exit status: 2 means
 * wrong arguments and makes engineMain print the usage, 1 means a reported failure, 0 success.
 * Profile bytes pass through readProfile and loadProfile on each of these paths.
 */
#include "DevtoolArea.h"

#include "appdir/ApplicationDirectory.h"
#include "engine/CancellableSleep.h"
#include "engine/MihomoEngine.h"
#include "engine/MihomoEngineError.h"
#include "engine/MihomoProfile.h"

#include <QCoreApplication>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

// Relative names that do not exist here are also looked up among the
// engine's test profiles, so the tool runs from any directory.
QString profilePath(const QString& name) {
    // An absolute path is returned even if nothing is there, so the fixture lookup is never
    // applied to it.
    if (QFileInfo::exists(name) || QDir::isAbsolutePath(name)) return name;
    // __FILE__ is fixed at compile time, so the lookup depends on the source tree still being
    // where it was built.
    const QDir tools = QFileInfo(QString::fromUtf8(__FILE__)).dir();
    const QString fixture = tools.filePath(QStringLiteral("../../tests/engine/data/") + name);
    // For "a.yaml" the joined path tools/devtool/../../tests/engine/data/a.yaml is cleaned to
    // tests/engine/data/a.yaml under the source root. Without a match the name goes back
    // unchanged, and opening it fails with the ordinary message.
    return QFileInfo::exists(fixture) ? QDir::cleanPath(fixture) : name;
}

// An empty optional means the message is already on stderr; callers only have to return 1.
std::optional<QByteArray> readProfile(const QString& name) {
    QFile file(profilePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "cannot read " << name << ": " << file.errorString() << '\n';
        return std::nullopt;
    }
    // One byte over the limit is enough for the profile to refuse it.
    return file.read(tessiv::MihomoProfile::kMaxSubscriptionBytes + 1);
}

// Keeps the parsing arguments in one place, so that profile, config and start interpret the same
// bytes alike. Callers invoke it inside a try block that catches MihomoProfileError.
tessiv::MihomoProfile loadProfile(const QByteArray& bytes) {
    return tessiv::MihomoProfile(bytes, tessiv::RemoteConfiguration::NodeVisibility::defaults(), {}, true);
}

int printProfile(const QStringList& arguments) {
    if (arguments.size() != 1) return 2;
    const auto bytes = readProfile(arguments.first());
    if (!bytes) return 1;
    QTextStream out(stdout);
    try {
        const auto profile = loadProfile(*bytes);
        // One server per line, the id and the comma-joined tags separated by a tab, so that
        // scripts can split the output.
        for (const auto& server : profile.servers()) out << server.id << '\t' << server.tags.join(u',') << '\n';
        return 0;
    } catch (const tessiv::MihomoProfileError& error) {
        out << error.text() << '\n';
        return 1;
    }
}

int printConfiguration(const QStringList& arguments) {
    if (arguments.isEmpty()) return 2;
    int port = 7890;
    auto mode = tessiv::RouteMode::smart;
    // Options come in name and value pairs after the profile. The bound i + 1 keeps arguments[i +
    // 1] valid and skips a last name that has no value; the parity check after the loop deals with
    // that case.
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--port")) {
            bool ok = false;
            port = arguments[i + 1].toInt(&ok);
            if (!ok) return 2;
        } else if (arguments[i] == QLatin1String("--mode") && arguments[i + 1] == QLatin1String("global")) {
            mode = tessiv::RouteMode::global;
        } else if (arguments[i] != QLatin1String("--mode") || arguments[i + 1] != QLatin1String("smart")) {
            // The pair "--mode smart" makes both halves of the test false and passes through with
            // mode left as it is. An unknown option or another mode value ends here.
            return 2;
        }
    }
    // The profile plus complete pairs is an odd count. "a.yaml --port" has two arguments, so the
    // loop never runs and the missing value is refused here.
    if (arguments.size() % 2 == 0) return 2;
    const auto bytes = readProfile(arguments.first());
    if (!bytes) return 1;
    try {
        const QByteArray document = loadProfile(*bytes).configuration(port, mode);
        // Written as raw bytes with an explicit length, so no text conversion or extra newline
        // changes the document.
        std::fwrite(document.constData(), 1, std::size_t(document.size()), stdout);
        return 0;
    } catch (const tessiv::MihomoProfileError& error) {
        QTextStream(stdout) << error.text() << '\n';
        return 1;
    }
}

// Choices for one core run. The defaults leave the optional stages out: an empty script or url, or
// zero seconds, skips its stage in runStart.
struct StartOptions {
    QString profile;
    QString node = QStringLiteral("A");
    tessiv::RouteMode mode = tessiv::RouteMode::smart;
    // Stays empty without --port; availableProxyPort receives it in that form.
    std::optional<int> port;
    double holdSeconds = 0;
    QString script;
    QString url;             // probe the node through the core
    double trafficSeconds = 0;  // print the live rates for this long
};

// Returns nothing for an empty list, an unknown option, a malformed number or a name without a
// value, so a caller never sees half-parsed options.
std::optional<StartOptions> parseStartOptions(const QStringList& arguments) {
    if (arguments.isEmpty()) return std::nullopt;
    StartOptions options;
    options.profile = arguments.first();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        // Reset for each pair; only a failed number conversion or the final else clears it.
        bool ok = true;
        if (name == QLatin1String("--node")) {
            options.node = value;
        } else if (name == QLatin1String("--mode") && (value == QLatin1String("smart") || value == QLatin1String("global"))) {
            // The condition let only "smart" and "global" through, so a value other than global is
            // smart here. "--mode other" fails that condition and falls to the last else.
            options.mode = value == QLatin1String("global") ? tessiv::RouteMode::global : tessiv::RouteMode::smart;
        } else if (name == QLatin1String("--port")) {
            options.port = value.toInt(&ok);
        } else if (name == QLatin1String("--hold")) {
            options.holdSeconds = value.toDouble(&ok);
        } else if (name == QLatin1String("--script")) {
            options.script = value;
        } else if (name == QLatin1String("--url")) {
            options.url = value;
        } else if (name == QLatin1String("--for")) {
            options.trafficSeconds = value.toDouble(&ok);
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    // Same parity rule as in printConfiguration: the profile and whole pairs make an odd count.
    if (arguments.size() % 2 == 0) return std::nullopt;
    return options;
}

// Runs the stages in a fixed order: start, script, delay probe, traffic, hold, stop. The
// parameters are taken by value because the coroutine frame must own them across its suspensions.
// A profile or engine error skips the stages that remain and yields 1.
QCoro::Task<int> runStart(StartOptions options, QByteArray profileBytes) {
    QTextStream out(stdout);
    // Declared outside the try block so that it still exists for the stop() after the handlers.
    tessiv::MihomoEngine engine;
    try {
        const auto profile = loadProfile(profileBytes);
        // The port has to be settled first, because it is written into the configuration the core
        // is started with.
        const int port = tessiv::MihomoEngine::availableProxyPort(options.port);
        const QByteArray document = profile.configuration(port, options.mode);
        const int running = co_await engine.start(document, profile.coreName(options.node), options.mode);
        // Prints the port start() reports. Qt::endl also flushes, so a program reading through a
        // pipe sees the line at once, while the core is still running.
        out << "running 127.0.0.1:" << running << Qt::endl;
        // A script of "switch NODE", "mode smart|global" and "show", separated by ";".
        const QStringList commands = options.script.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString& command : commands) {
            // Trimming removes the blank after each semicolon: "switch B; mode global" splits into
            // "switch B" and " mode global". A segment of blanks only has an empty verb and is
            // reported as unknown.
            const QStringList words = command.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString verb = words.value(0);
            // Rejoining the remaining words lets a node name contain spaces, though a run of
            // several spaces becomes one.
            const QString argument = words.mid(1).join(QLatin1Char(' '));
            if (verb == QLatin1String("switch")) {
                co_await engine.selectProxy(profile.coreName(argument));
                out << "switched to " << argument << Qt::endl;
            } else if (verb == QLatin1String("mode")) {
                co_await engine.setMode(argument == QLatin1String("global") ? tessiv::RouteMode::global
                                                                          : tessiv::RouteMode::smart);
                out << "mode " << argument << Qt::endl;
            } else if (verb == QLatin1String("show")) {
                // Fetched once so that both reads below refer to the same session.
                const auto session = engine.session();
                const auto selection = co_await engine.readSelection(session, {});
                const auto live = co_await engine.readConfiguration(session, {});
                out << "now=" << selection.now << " mode=" << live.mode << Qt::endl;
            } else {
                out << "unknown command: " << command << Qt::endl;
            }
        }
        // Comes after the script but still probes the --node name, even if a switch command has
        // selected another node.
        if (!options.url.isEmpty()) {
            const int delay = co_await engine.verifyProxy(profile.coreName(options.node), options.url);
            out << "delay " << delay << " ms" << Qt::endl;
        }
        if (options.trafficSeconds > 0) {
            const auto stream = engine.trafficStream();
            std::stop_source stop;
            QTimer::singleShot(int(options.trafficSeconds * 1000), [&stop] { stop.request_stop(); });
            // Carries the failure out of the handler, since co_await is not allowed inside a catch
            // block and the wait below needs it.
            bool ended = false;
            try {
                while (true) {
                    const auto rates = co_await stream->next(stop.get_token());
                    // An empty result is the normal end of the stream and leaves ended false, so
                    // the run goes on to the hold stage.
                    if (!rates) break;
                    out << "up=" << rates->uploadBytesPerSecond << " down=" << rates->downloadBytesPerSecond << Qt::endl;
                }
            } catch (const tessiv::MihomoTrafficStream::StreamError& error) {
                out << "stream ended: " << error.what() << Qt::endl;
                ended = true;
            }
            if (ended) {
                // The engine learns of a dead core through its own exit watch.
                co_await tessiv::sleepFor(std::chrono::milliseconds(200), {});
                // If the engine has not failed, a broken stream alone does not change the exit
                // status.
                if (engine.state().kind == tessiv::MihomoEngine::State::Kind::failed) {
                    out << "state failed: " << engine.state().text << Qt::endl;
                    co_return 1;
                }
            }
        }
        if (options.holdSeconds > 0) {
            // The core stays up during this wait, so other programs can use the proxy; 0.25
            // seconds becomes 250 ms.
            co_await tessiv::sleepFor(std::chrono::milliseconds(qint64(options.holdSeconds * 1000)), {});
        }
        co_await engine.stop();
        co_return 0;
    } catch (const tessiv::MihomoProfileError& error) {
        out << error.text() << Qt::endl;
    } catch (const tessiv::MihomoEngineError& error) {
        out << error.text() << Qt::endl;
    }
    // Both handlers lead here. The stop cannot be awaited inside them, because the language
    // forbids co_await in a handler.
    co_await engine.stop();
    co_return 1;
}

// "probe" and "traffic" run a core on the local test profile unless a
// profile is named first.
QStringList withDefaultProfile(QStringList arguments) {
    // An option in first place means no profile was named: "--url U" becomes "sub-local.yaml --url
    // U", which also gives parseStartOptions its odd count. profilePath then finds the file among
    // the test profiles.
    if (arguments.isEmpty() || arguments.first().startsWith(QLatin1String("--"))) {
        arguments.prepend(QStringLiteral("sub-local.yaml"));
    }
    return arguments;
}

// Arguments and file are checked before the application object is made, so their errors need no
// event loop.
int startCore(const QStringList& arguments) {
    const auto options = parseStartOptions(arguments);
    if (!options) return 2;
    const auto bytes = readProfile(options->profile);
    if (!bytes) return 1;
    // QCoreApplication keeps a reference to argc and uses argv later, so both must outlive it.
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Outside an application directory the core of this build is used,
    // unless TESSIV_MIHOMO_PATH names another.
    if (!tessiv::platform::ApplicationDirectory::current()) {
        tessiv::platform::ApplicationDirectory::use(QStringLiteral(TESSIV_BUILD_APP_DIR));
    }
    // Runs the event loop until the coroutine finishes; its timers and awaited calls depend on
    // that loop.
    return QCoro::waitFor(runStart(*options, *bytes));
}

int engineMain(const QStringList& arguments) {
    QCoreApplication::setApplicationName(QStringLiteral("tessiv-devtool"));
    const QString verb = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    // Starts as the usage status, so a missing or unknown verb is handled like wrong arguments to
    // a known one.
    int status = 2;
    if (verb == QLatin1String("profile")) status = printProfile(rest);
    if (verb == QLatin1String("config")) status = printConfiguration(rest);
    if (verb == QLatin1String("start")) status = startCore(rest);
    // probe and traffic differ from start only in the default profile; the extra stages are chosen
    // by --url and --for, not by the verb.
    if (verb == QLatin1String("probe")) status = startCore(withDefaultProfile(rest));
    if (verb == QLatin1String("traffic")) status = startCore(withDefaultProfile(rest));
    if (status == 2) {
        QTextStream(stderr) << "usage: tessiv-devtool engine profile <file.yaml>\n"
                               "       tessiv-devtool engine config <file.yaml> [--port N] [--mode smart|global]\n"
                               "       tessiv-devtool engine start <file.yaml> [--node NAME] [--mode smart|global]"
                               " [--port N] [--hold SECONDS] [--script \"switch B; mode global; show\"]\n"
                               "       tessiv-devtool engine probe [file.yaml] --node NAME --url URL\n"
                               "       tessiv-devtool engine traffic [file.yaml] --for SECONDS\n";
    }
    return status;
}

const tessiv::devtool::AreaRegistration registration{
    QStringLiteral("engine"),
    QStringLiteral("profile <file.yaml> | config <file.yaml> [--port N] [--mode smart|global] | start <file.yaml> …"),
    engineMain};

}  // namespace
