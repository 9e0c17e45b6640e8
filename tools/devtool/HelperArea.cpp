// tessiv-devtool helper: the application's helper client against the daemon
// or its test bed, for end-to-end runs.
#include "DevtoolArea.h"

#if HAVE_TESSIV_CONNECTION

#include "connection/ProxyHelperClient.h"

#include "appdir/AppInfo.h"
#include "appdir/ApplicationDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <iostream>
#include <unistd.h>

namespace {

using tessiv::HelperError;
using tessiv::ProxyHelperClient;

// Turns a HelperError into its text, so enable and restore can share one way of reporting. An
// empty optional means success; exceptions of other types pass through.
QCoro::Task<std::optional<QString>> capture(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const HelperError& error) {
        co_return error.text();
    }
    co_return std::nullopt;
}

// Runs one command line ("enable 7890", "restore", "applied") and prints its
// outcome: "ok", "true"/"false" or the error's text.
QCoro::Task<int> runCommand(ProxyHelperClient* client, QStringList words) {
    QTextStream out(stdout);
    // An empty list gives an empty verb, which reaches the last branch and returns 2.
    const auto verb = words.value(0);
    std::optional<QString> failure;
    if (verb == u"enable" && words.size() == 2) {
        bool ok = false;
        const auto port = words.at(1).toLongLong(&ok);
        // Only the number format is checked here; a port outside the usual range still goes to the
        // client.
        if (!ok) co_return 2;
        failure = co_await capture(client->enable(port));
    } else if (verb == u"restore") {
        failure = co_await capture(client->restore(false));
    } else if (verb == u"applied") {
        try {
            // Both answers count as success: "false" also returns 0, and only a failed query sets
            // the failure text printed below.
            out << (co_await client->isApplied() ? "true" : "false") << Qt::endl;
            co_return 0;
        } catch (const HelperError& error) {
            failure = error.text();
        }
    } else {
        co_return 2;
    }
    out << failure.value_or(QStringLiteral("ok")) << Qt::endl;
    co_return failure ? 1 : 0;
}

int helperMain(const QStringList& input) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QStringList arguments = input;
    QString socket;
    bool hold = false;
    bool timed = false;
    // The index moves only past arguments that are kept, because a removal shifts the next one
    // into its place. "--timed enable 7890 --hold" leaves "enable 7890", the two words runCommand
    // expects. A final --socket without a path stays in the list as an ordinary word.
    for (int i = 0; i < arguments.size();) {
        if (arguments[i] == u"--socket" && i + 1 < arguments.size()) {
            socket = arguments[i + 1];
            arguments.remove(i, 2);
        } else if (arguments[i] == u"--hold") {
            hold = true;
            arguments.remove(i);
        } else if (arguments[i] == u"--timed") {
            timed = true;
            arguments.remove(i);
        } else {
            ++i;
        }
    }
    // The tool lives in the build tree beside the application directory.
    auto root = tessiv::platform::ApplicationDirectory::current();
    if (!root && !qEnvironmentVariableIsEmpty("TESSIV_APP_DIR")) root = qEnvironmentVariable("TESSIV_APP_DIR");
    if (!root) root = QCoreApplication::applicationDirPath() + QStringLiteral("/../../Tessiv");
    // A plist that cannot be loaded becomes a default AppInfo, which leaves the decision to
    // configuration() below.
    const auto info = tessiv::platform::AppInfo::load(*root + QStringLiteral("/Info.plist")).value_or(tessiv::platform::AppInfo());
    const auto displayName = info.nonBlankString(QStringLiteral("CFBundleDisplayName")).value_or(QStringLiteral("Tessiv"));
    auto configuration = ProxyHelperClient::configuration(info, *root, displayName);
    if (!configuration) {
        QTextStream(stderr) << "no TessivProxyService in Info.plist\n";
        return 1;
    }
    std::shared_ptr<tessiv::platform::ServiceRegistration> registration;
    if (!socket.isEmpty()) {
        // A test bed started by hand has no registration to ask about.
        configuration->socketPath = socket;
        registration = std::make_shared<tessiv::platform::FixedServiceRegistration>(
            tessiv::platform::ServiceRegistration::kEnabled);
    } else {
        // The systemd unit asked about is the service name with ".socket" appended.
        registration = std::make_shared<tessiv::platform::SystemdServiceRegistration>(
            configuration->machService + QStringLiteral(".socket"), ProxyHelperClient::unitFiles(*configuration));
    }
    ProxyHelperClient client(*configuration, registration);

    if (arguments.value(0) == u"shell") {
        // One client for many commands, read line by line from standard input.
        QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
            std::string line;
            // The end of the input closes the shell with status 0, whatever the earlier commands
            // returned.
            if (!std::getline(std::cin, line)) return QCoreApplication::exit(0);
            const auto words = QString::fromStdString(line).split(u' ', Qt::SkipEmptyParts);
            if (words.isEmpty()) return;
            // The lambda captures nothing and takes its data as parameters: the closure is gone
            // after this statement, while parameters live in the coroutine frame. The client
            // pointer stays valid because the client outlives app.exec(). The command's status is
            // discarded, so only its printed outcome is visible.
            [](ProxyHelperClient* c, QStringList w) -> QCoro::Task<void> { co_await runCommand(c, std::move(w)); }(
                &client, words);
        });
        return app.exec();
    }
    QElapsedTimer clock;
    clock.start();
    // Drives the event loop until the command is answered, so the clock covers the complete
    // exchange.
    const int status = QCoro::waitFor(runCommand(&client, arguments));
    // How long the call took to be answered or refused, connection included.
    if (timed) QTextStream(stdout) << "elapsed " << clock.elapsed() << " ms" << Qt::endl;
    // Keeps the process and its client alive after a successful command; a failed one returns its
    // status at once, even with --hold.
    if (status == 0 && hold) return app.exec();
    return status;
}

const tessiv::devtool::AreaRegistration registration{
    QStringLiteral("helper"),
    QStringLiteral("[--socket PATH] [--timed] enable PORT [--hold] | restore | applied | shell"), helperMain};

}  // namespace

#endif
