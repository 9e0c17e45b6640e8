#pragma once

#include "ui/ThemePalette.h"

#include <QCommandLineOption>
#include <QLocale>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCommandLineParser;
class QTextStream;
class QWidget;

namespace tessiv {
class AppPreferences;
}

namespace tessiv::devtool {

// What every screen takes: `tessiv-devtool screen <name> [common] [its own]`.
struct ScreenOptions {
    bool demo = false;
    bool signedIn = false;
    QLocale locale;
    ThemeColor theme = ThemeColor::mint;
    QString screenshot;  // write a picture once ready, then end
    QString state;       // a state to pose, one of the screen's `states`
    QString script;      // commands to run once ready, then end
    bool dumpText = false;  // print the visible texts in tree order, then end
};

// One shown screen, as its factory builds it.
struct ScreenInstance {
    // The page; the host puts it in its window and owns it.
    QWidget* widget = nullptr;
    QSize size{960, 760};
    // Awaited before the script or the picture (for instance until a posed
    // state is reached). Answers false after reporting a failure.
    std::function<QCoro::Task<bool>()> ready;
    // Awaited before the tool ends, after the page is gone: stops what the
    // screen started (connections, processes).
    std::function<QCoro::Task<void>()> finish;

    // Keeps a model or fake alive until after `finish`; released in reverse order.
    template <typename T>
    T* keep(std::shared_ptr<T> object) {
        T* raw = object.get();
        resources.push_back(std::move(object));
        return raw;
    }
    std::vector<std::shared_ptr<void>> resources;
};

struct ScreenContext {
    const ScreenOptions& options;
    // The run's own preferences (language and theme as asked), kept in a
    // throw-away file so that the user's settings stay untouched.
    AppPreferences& preferences;
    // Holds the screen's own options, already parsed.
    const QCommandLineParser& parser;
    QTextStream& err;
};

struct ScreenDefinition {
    QString summary;                     // one line for the usage text
    QStringList states;                  // what --state accepts; empty: no --state
    QList<QCommandLineOption> options;   // the screen's own options
    // Builds the screen, or reports on `err` and answers nothing.
    std::function<std::optional<ScreenInstance>(ScreenContext& context)> factory;
};

std::map<QString, ScreenDefinition>& screens();

// Registers a screen from its own source file:
// static const ScreenRegistration r{"name", {summary, states, options, factory}};
struct ScreenRegistration {
    ScreenRegistration(const QString& name, ScreenDefinition definition) {
        screens().emplace(name, std::move(definition));
    }
};

// Shared with the gallery: "zh-Hans" (or "zh") and "en".
std::optional<QLocale> interfaceLocale(const QString& language);
// Uses the build's application directory (beside tools/) when there is one,
// so that brand files and the logo are found.
void useBuildApplicationDirectory();

}  // namespace tessiv::devtool
