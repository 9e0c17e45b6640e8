// tessiv-devtool proxy: drives the in-process system-proxy component against
// the desktop settings or a file store, for end-to-end runs.
#include "DevtoolArea.h"

#if HAVE_TESSIV_SYSTEMPROXY

#include "systemproxy/SystemProxy.h"

#include "appdir/AppInfo.h"
#include "netconfig/DesktopNetConfig.h"
#include "netconfig/FileNetConfig.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <unistd.h>

namespace {

struct Options {
    QString target = QStringLiteral("desktop");
    QString directory = tessiv::SystemProxy::inProcessDirectory();
    QString store;
    QStringList desktops;
    bool hold = false;
    // The verb comes first, followed by its own arguments.
    QStringList positional;
};

// Options and positional words may come in any order, so the checks that depend on two options
// wait until the whole line is read. Answers nothing for an unknown option, a missing value, an
// unknown target, or a file target without a store.
std::optional<Options> parse(QStringList arguments) {
    Options options;
    while (!arguments.isEmpty()) {
        const auto argument = arguments.takeFirst();
        // Takes the following word as the value, whatever it looks like. With no word left, the
        // branch that matched the option fails and the chain runs on to the "--" test, which
        // rejects the line.
        auto next = [&]() -> std::optional<QString> {
            if (arguments.isEmpty()) return std::nullopt;
            return arguments.takeFirst();
        };
        std::optional<QString> value;
        if (argument == u"--target" && (value = next())) options.target = *value;
        else if (argument == u"--dir" && (value = next())) options.directory = *value;
        else if (argument == u"--store" && (value = next())) options.store = *value;
        else if (argument == u"--desktop" && (value = next())) options.desktops = value->split(u',', Qt::SkipEmptyParts);
        else if (argument == u"--hold") options.hold = true;
        else if (argument.startsWith(u"--")) return std::nullopt;
        else options.positional.append(argument);
    }
    if (options.target != u"desktop" && options.target != u"file") return std::nullopt;
    if (options.target == u"file" && options.store.isEmpty()) return std::nullopt;
    return options;
}

// Awaits a task and hands its error out as a value (waitFor does not return
// from a task that throws).
QCoro::Task<std::optional<QString>> capture(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const tessiv::SystemProxyError& error) {
        co_return error.text();
    }
    co_return std::nullopt;
}

// Prints the error text or "ok" on standard output and turns it into the exit status: 1 for an
// error, 0 without one.
int report(const std::optional<QString>& error) {
    QTextStream out(stdout);
    out << (error ? *error : QStringLiteral("ok")) << Qt::endl;
    return error ? 1 : 0;
}

// Exit status 2 means the command line made no sense, 1 that the operation failed, 0 that it was
// carried out. The application object comes first because QCoro::waitFor needs an event loop, and
// argc and argv are declared before it because it keeps referring to them.
int proxyMain(const QStringList& arguments) {
    int argc = 1;
    char name[] = "tessiv-devtool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto options = parse(arguments);
    if (!options || options->positional.isEmpty()) return 2;
    std::shared_ptr<tessiv::platform::NetConfig> config;
    if (options->target == u"file") config = std::make_shared<tessiv::platform::FileNetConfig>(options->store);
    else config = tessiv::platform::DesktopNetConfig::forCurrentUser(options->desktops);
    const auto displayName = tessiv::platform::AppInfo::main()
                                 .nonBlankString(QStringLiteral("CFBundleDisplayName"))
                                 .value_or(QStringLiteral("Tessiv"));
    tessiv::SystemProxy proxy(tessiv::SystemProxy::Mode::InProcess, options->directory, config,
                              std::make_shared<tessiv::platform::LocalAuthorizer>(), displayName);

    const auto verb = options->positional.first();
    // A missing or extra argument skips this branch and reaches the final return 2. The port must
    // parse as a whole number: "enable 7890" goes ahead, while "enable 78x" ends with 2 before the
    // proxy is touched.
    if (verb == u"enable" && options->positional.size() == 2) {
        bool ok = false;
        const auto port = options->positional.at(1).toLongLong(&ok);
        if (!ok) return 2;
        const int status = report(QCoro::waitFor(capture(proxy.enable(port, true))));
        // By now report has flushed "ok", so a script waiting for that line can go on while this
        // process blocks. The loop is needed because pause returns after a handled signal.
        if (status == 0 && options->hold) {
            // Keeps the ownership lock until the process is killed.
            for (;;) ::pause();
        }
        return status;
    }
    if (verb == u"restore") return report(QCoro::waitFor(capture(proxy.restore())));
    if (verb == u"show") {
        // Each service's proxies configuration as the store gives it, one
        // line of compact JSON per service.
        const auto opened = config->openPrefs();
        // The services and their proxies are read from the same opened preferences, which
        // therefore stay in scope for the whole listing. Preferences that did not open, or a
        // service list that cannot be had, both end with status 1.
        const auto services = opened.prefs ? opened.prefs->services() : std::nullopt;
        if (!services) return 1;
        QTextStream out(stdout);
        for (const auto& service : *services) {
            // A service without a proxies configuration still gets its line, with {} after the id.
            const auto proxies = opened.prefs->proxies(service.id);
            const auto configuration =
                proxies && proxies->configuration ? proxies->configuration->toMap() : QVariantMap{};
            out << service.id << ' '
                << QJsonDocument(QJsonObject::fromVariantMap(configuration)).toJson(QJsonDocument::Compact) << Qt::endl;
        }
        return 0;
    }
    if (verb == u"applied") {
        // The answer is in the printed word alone: the status is 0 for "false" as well.
        QTextStream(stdout) << (QCoro::waitFor(proxy.isAppliedToActiveServices()) ? "true" : "false") << Qt::endl;
        return 0;
    }
    return 2;
}

const tessiv::devtool::AreaRegistration registration{
    QStringLiteral("proxy"),
    QStringLiteral("[--target desktop|file] [--store DIR] [--desktop gnome,kde] [--dir STATE] "
                   "enable PORT [--hold] | restore | applied | show"),
    proxyMain};

}  // namespace

#endif
