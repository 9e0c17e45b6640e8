// tessiv-devtool screen <name> …: shows one screen with its real models in a
// window of its own, until the application shell hosts them. Each screen
// registers itself from its own source file (see ScreenHost.h); the script
// commands live in ScreenScript.cpp.
#include "DevtoolArea.h"
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_UI_WIDGETS)

#include "ScreenScript.h"

#include "appdir/ApplicationDirectory.h"
#include "settings/FileUserDefaults.h"
#include "settings/UserDefaults.h"
#include "ui/AppPreferences.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ThemeContext.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPaintEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>

namespace tessiv::devtool {

// Created on the first call, so a ScreenRegistration in another source file can add to it during
// static initialisation, whichever file is initialised first. The map keeps names sorted for the
// usage text, and its emplace keeps the first definition when a name is registered twice.
std::map<QString, ScreenDefinition>& screens() {
    static std::map<QString, ScreenDefinition> registry;
    return registry;
}

// The comparison is exact, so "ZH" or "en-US" answers nothing and the caller has to report it.
std::optional<QLocale> interfaceLocale(const QString& language) {
    if (language == u"en") return localeFor(AppLanguage::english);
    if (language == u"zh-Hans" || language == u"zh") return localeFor(AppLanguage::chinese);
    return std::nullopt;
}

// Resolves against the executable's own directory, so the application object must exist before the
// call. A tool in /b/tools/devtool looks for /b/Tessiv; when that is not an application directory,
// nothing is changed.
void useBuildApplicationDirectory() {
    const QString appDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../Tessiv");
    if (platform::ApplicationDirectory::isApplicationDirectory(appDir))
        platform::ApplicationDirectory::use(QDir(appDir).absolutePath());
}

namespace {

// Used by the usage text and by the area registration at the end of the file. It has to stay above
// that registration, since objects in one file are initialised from top to bottom.
const QString kCommonUsage = QStringLiteral(
    "<name> [--demo] [--signed-in] [--lang zh-Hans|en] [--theme mint|blue|violet] [--state STATE]\n"
    "         [--size WxH] [--screenshot FILE.png] [--dump-text] [--script \"COMMAND; …\"] [screen options]\n"
    "         (screen --help: screens, their options, script commands)");

// One list serves both the parser and the usage text, which keeps the two in step. The defaults
// for lang and theme matter to screenMain: it validates both values even when the options are
// absent.
QList<QCommandLineOption> commonOptions() {
    return {
        {QStringLiteral("demo"), QStringLiteral("demo mode: no panel configured, sample nodes")},
        {QStringLiteral("signed-in"), QStringLiteral("an account session is present")},
        {QStringLiteral("lang"), QStringLiteral("zh-Hans or en"), QStringLiteral("lang"), QStringLiteral("zh-Hans")},
        {QStringLiteral("theme"), QStringLiteral("mint, blue or violet"), QStringLiteral("theme"),
         QStringLiteral("mint")},
        {QStringLiteral("state"), QStringLiteral("a state to pose (per screen)"), QStringLiteral("state")},
        {QStringLiteral("screenshot"), QStringLiteral("write a picture once ready (after the script), then end"),
         QStringLiteral("file")},
        {QStringLiteral("dump-text"),
         QStringLiteral("print every visible text once ready (after the script), one a line, then end")},
        {QStringLiteral("script"), QStringLiteral("commands separated by \";\" (\"\\;\" for a semicolon)"),
         QStringLiteral("commands")},
        {QStringLiteral("size"), QStringLiteral("window size (default: the screen's own)"), QStringLiteral("WxH")},
    };
}

// Pads the option to 26 columns so that descriptions line up: "--lang LANG" has 11 characters and
// gets 15 spaces, then the separating one. A longer option is not cut; it pushes its description
// to the right.
QString optionLine(const QCommandLineOption& option) {
    QString line = QStringLiteral("--") + option.names().constFirst();
    if (!option.valueName().isEmpty()) line += u' ' + option.valueName().toUpper();
    return line.leftJustified(26) + u' ' + option.description();
}

// Reads the registries at the time of the call, so newly registered screens and verbs show up
// without an edit here. Returns the status 2 so that callers can end with "return usage(err)".
int usage(QTextStream& err) {
    err << "usage: tessiv-devtool screen " << kCommonUsage << "\n\nCommon options:\n";
    for (const auto& option : commonOptions()) err << "  " << optionLine(option) << '\n';
    err << "\nScreens:\n";
    for (const auto& [name, screen] : screens()) {
        err << "  " << name << "    " << screen.summary << '\n';
        if (!screen.states.isEmpty()) err << "      --state " << screen.states.join(u'|') << '\n';
        for (const auto& option : screen.options) err << "      " << optionLine(option) << '\n';
    }
    err << "\nScript commands (the window's texts and accessible names find controls):\n";
    for (const auto& [name, verb] : scriptVerbs()) err << "  " << verb.usage << '\n';
    err << "\nExample: tessiv-devtool screen home --demo --lang en --script \"click Connect; wait-text Connected; "
           "print\"\n"
           "\nWithout --script, --screenshot or --dump-text the window stays until closed. A failed command ends\n"
           "the run with status 1. New screens: one file in tools/devtool with a ScreenRegistration (ScreenHost.h), its library\n"
           "in the list of tools/devtool/CMakeLists.txt. New commands: a ScriptVerbRegistration (ScreenScript.h).\n";
    err.flush();
    return 2;
}

// The window's background, as the main window paints it.
class HostWindow : public QWidget {
protected:
    // Looks the palette up at each paint, so the one that screenMain sets after constructing the
    // window is used.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeContext::palette(this).canvas); }
};

// Handling one batch of events often posts another, such as a layout request followed by a
// repaint, so several rounds run. It does not wait: a timer that is not yet due stays pending.
void settle() {
    for (int round = 0; round < 20; ++round) QApplication::processEvents(QEventLoop::AllEvents);
}

// Checks the whole command line before building anything, then prepares preferences, builds the
// screen and shows it. After that come the ready step, the script, the picture and the text dump,
// in that order, each skipped once status is not 0. Status 2 stands for a bad command line, 1 for
// a screen, script step or picture that failed.
int screenMain(const QStringList& arguments) {
    QTextStream err(stderr);
    QTextStream out(stdout);
    // Also catches "--help" in place of a name. This happens before the application object is
    // made, so the usage text can be had without a display.
    if (arguments.isEmpty() || arguments.constFirst().startsWith(u'-')) return usage(err);
    const auto found = screens().find(arguments.constFirst());
    if (found == screens().end()) {
        err << "unknown screen: " << arguments.constFirst() << "\n\n";
        return usage(err);
    }
    // A run that only takes pictures or follows a script needs no display.
    const bool unattended = arguments.contains(QStringLiteral("--script")) ||
                            arguments.contains(QStringLiteral("--screenshot")) ||
                            arguments.contains(QStringLiteral("--dump-text"));
    // QApplication chooses its platform plugin while it is constructed, so the variable has to be
    // set before that. A platform or display already named in the environment takes precedence.
    if (unattended && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these have
    // static storage.
    static int argc = 1;
    static char name[] = "tessiv-devtool";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    // A program the screen started (the core) may go away under our writes.
    std::signal(SIGPIPE, SIG_IGN);
    useBuildApplicationDirectory();
    installAccessibleControls();
    const ScreenDefinition& screen = found->second;

    QCommandLineParser parser;
    parser.addOptions(commonOptions());
    parser.addOptions(screen.options);
    // The parser skips the first entry as the program name, so "screen" stands in for it: home
    // --demo is parsed as screen --demo. Without it the first option would be lost. parse is used
    // instead of process because process would end the program itself on an error.
    if (!parser.parse(QStringList{QStringLiteral("screen")} + arguments.mid(1))) {
        err << parser.errorText() << "\n\n";
        return usage(err);
    }
    if (!parser.positionalArguments().isEmpty()) {
        err << "unexpected argument: " << parser.positionalArguments().constFirst() << "\n\n";
        return usage(err);
    }

    ScreenOptions options;
    options.demo = parser.isSet(QStringLiteral("demo"));
    options.signedIn = parser.isSet(QStringLiteral("signed-in"));
    const auto locale = interfaceLocale(parser.value(QStringLiteral("lang")));
    const auto theme = themeColorFromRaw(parser.value(QStringLiteral("theme")));
    // When both values are bad, the language is the one reported.
    if (!locale || !theme) {
        err << "unknown " << (locale ? "theme: " : "language: ")
            << parser.value(locale ? QStringLiteral("theme") : QStringLiteral("lang")) << '\n';
        return 2;
    }
    options.locale = *locale;
    options.theme = *theme;
    options.screenshot = parser.value(QStringLiteral("screenshot"));
    options.state = parser.value(QStringLiteral("state"));
    options.script = parser.value(QStringLiteral("script"));
    options.dumpText = parser.isSet(QStringLiteral("dump-text"));
    // After this check a factory can rely on the state being either empty or one that its own
    // definition lists.
    if (!options.state.isEmpty() && !screen.states.contains(options.state)) {
        err << "screen " << found->first << " takes --state "
            << (screen.states.isEmpty() ? QStringLiteral("(none)") : screen.states.join(u'|')) << '\n';
        return 2;
    }
    std::optional<QSize> size;
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList parts = parser.value(QStringLiteral("size")).split(u'x');
        bool wide = false;
        bool high = false;
        if (parts.size() == 2) size = QSize(parts[0].toInt(&wide), parts[1].toInt(&high));
        // The flags are tested first because size may still be empty: "1280" has one part, leaves
        // both flags false and stops the test before size is read. "1280x800" passes, and both
        // limits are themselves allowed.
        if (!wide || !high || size->width() < 100 || size->height() < 100 || size->width() > 10000 ||
            size->height() > 10000) {
            err << "--size takes WIDTHxHEIGHT from 100x100 to 10000x10000\n";
            return 2;
        }
    }
    const QStringList commands = splitScript(options.script);
    // Looks up just the first word of each command, so a mistyped verb is reported before a window
    // or any of the screen's processes start. The arguments are judged later by the verbs
    // themselves.
    for (const QString& command : commands) {
        if (!scriptVerbs().contains(command.section(u' ', 0, 0))) {
            err << "unknown script command: " << command.section(u' ', 0, 0) << "\n\n";
            return usage(err);
        }
    }

    // Texts that models localise with the interface language follow --lang.
    QTemporaryDir settingsDirectory;
    // The standard defaults are replaced before the factory runs, so models it creates read this
    // run's file. The directory holding the file is declared first and therefore outlives
    // everything that uses it.
    auto defaults = std::make_shared<platform::FileUserDefaults>(settingsDirectory.filePath(QStringLiteral("defaults.plist")));
    platform::UserDefaults::setStandard(defaults);
    AppPreferences preferences(defaults);
    preferences.setLanguage(locale->language() == QLocale::English ? AppLanguage::english : AppLanguage::chinese);
    preferences.setTheme(*theme);
    useInterfaceTypeface(*locale);

    // The context refers to locals of this function. They are declared before the instance and so
    // are destroyed after it.
    ScreenContext context{options, preferences, parser, err};
    std::optional<ScreenInstance> instance = screen.factory(context);
    if (!instance || instance->widget == nullptr) return 1;

    // Adding the page to the layout makes this window its parent, so deleting the window further
    // down deletes the page too.
    auto* window = new HostWindow;
    window->setWindowTitle(QStringLiteral("tessiv-devtool screen ") + found->first);
    window->setLocale(*locale);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(instance->widget);
    ThemeContext::set(window, preferences.palette());
    // The size counts the margins: the default 960x760 leaves 912x712 for the page, unless its
    // minimum size asks for more.
    window->resize(size.value_or(instance->size));
    window->show();
    settle();

    int status = 0;
    // A failed ready step does not return here, because the teardown below still has to run.
    if (instance->ready && !QCoro::waitFor(instance->ready())) status = 1;
    if (status == 0 && !commands.isEmpty()) {
        ScriptContext script(window, out, err);
        status = QCoro::waitFor(runScript(options.script, script));
    }
    if (status == 0 && !options.screenshot.isEmpty()) {
        settle();
        ScriptContext script(window, out, err);
        if (!script.shot(options.screenshot)) status = 1;
    }
    if (status == 0 && options.dumpText) {
        settle();
        ScriptContext script(window, out, err);
        for (const QString& text : script.visibleTexts()) out << text << '\n';
        out.flush();
    }
    // Reached with nothing to do unattended, so the window is handed to the person at the display.
    if (commands.isEmpty() && options.screenshot.isEmpty() && !options.dumpText && status == 0) {
        QApplication::setQuitOnLastWindowClosed(true);
        status = QApplication::exec();
    }
    // The order matters. The page may use models through the raw pointers that keep returned, so
    // it goes first; finish then stops what the screen started while those models still exist; the
    // resources follow, newest first.
    delete window;
    if (instance->finish) QCoro::waitFor(instance->finish());
    while (!instance->resources.empty()) instance->resources.pop_back();
    // Delivers what the teardown has posted while the application object still exists.
    settle();
    platform::UserDefaults::setStandard(nullptr);
    out.flush();
    return status;
}

const AreaRegistration registration{QStringLiteral("screen"), kCommonUsage, screenMain};

}  // namespace

}  // namespace tessiv::devtool

#endif
