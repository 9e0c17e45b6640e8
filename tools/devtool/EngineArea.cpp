#include "DevtoolArea.h"

#include "engine/MihomoProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

// Relative names that do not exist here are also looked up among the
// engine's test profiles, so the tool runs from any directory.
QString profilePath(const QString& name) {
    if (QFileInfo::exists(name) || QDir::isAbsolutePath(name)) return name;
    const QDir tools = QFileInfo(QString::fromUtf8(__FILE__)).dir();
    const QString fixture = tools.filePath(QStringLiteral("../../tests/engine/data/") + name);
    return QFileInfo::exists(fixture) ? QDir::cleanPath(fixture) : name;
}

std::optional<QByteArray> readProfile(const QString& name) {
    QFile file(profilePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "cannot read " << name << ": " << file.errorString() << '\n';
        return std::nullopt;
    }
    // One byte over the limit is enough for the profile to refuse it.
    return file.read(tessiv::MihomoProfile::kMaxSubscriptionBytes + 1);
}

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
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--port")) {
            bool ok = false;
            port = arguments[i + 1].toInt(&ok);
            if (!ok) return 2;
        } else if (arguments[i] == QLatin1String("--mode") && arguments[i + 1] == QLatin1String("global")) {
            mode = tessiv::RouteMode::global;
        } else if (arguments[i] != QLatin1String("--mode") || arguments[i + 1] != QLatin1String("smart")) {
            return 2;
        }
    }
    if (arguments.size() % 2 == 0) return 2;
    const auto bytes = readProfile(arguments.first());
    if (!bytes) return 1;
    try {
        const QByteArray document = loadProfile(*bytes).configuration(port, mode);
        std::fwrite(document.constData(), 1, std::size_t(document.size()), stdout);
        return 0;
    } catch (const tessiv::MihomoProfileError& error) {
        QTextStream(stdout) << error.text() << '\n';
        return 1;
    }
}

int engineMain(const QStringList& arguments) {
    QCoreApplication::setApplicationName(QStringLiteral("tessiv-devtool"));
    const QString verb = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    int status = 2;
    if (verb == QLatin1String("profile")) status = printProfile(rest);
    if (verb == QLatin1String("config")) status = printConfiguration(rest);
    if (status == 2) {
        QTextStream(stderr) << "usage: tessiv-devtool engine profile <file.yaml>\n"
                               "       tessiv-devtool engine config <file.yaml> [--port N] [--mode smart|global]\n";
    }
    return status;
}

const tessiv::devtool::AreaRegistration registration{
    QStringLiteral("engine"),
    QStringLiteral("profile <file.yaml> | config <file.yaml> [--port N] [--mode smart|global]"), engineMain};

}  // namespace
