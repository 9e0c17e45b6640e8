// tessiv-devtool screen announcements: the announcements sheet over the real
// panel settings of the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA),
// signed in with a session of the panel's origin unless --state signed-out.
// --open N opens the detail of the N-th announcement once the list is there.
// The sheet's own actions print "closed" and "open-account"; `print-rows`
// prints the list as a person sees it.
#include "ScreenHost.h"
#include "ScreenScript.h"

#if defined(HAVE_TESSIV_UI_WIDGETS) && defined(HAVE_TESSIV_PANEL) && defined(HAVE_TESSIV_ACCOUNT_SCREEN)

#include "FakeService.h"

#include "async/Sleep.h"
#include "panel/PanelSettings.h"
#include "screens/account/AnnouncementsSheet.h"
#include "settings/UserDefaults.h"

#include <QCommandLineParser>
#include <QPointer>
#include <QPushButton>
#include <QTextStream>

namespace tessiv::devtool {
namespace {

// The window's side: the panel settings and their downloads and gateway.
struct SheetSurroundings {
    // The member order decides the outcome here: downloads and gateway are already constructed
    // when panelEnvironment receives them, because settings is declared after both. Move settings
    // above them and the call would work on members that do not exist yet.
    explicit SheetSurroundings(const FakeService& service)
        : defaults(platform::UserDefaults::standard()),
          settings(defaults, service.panelEnvironment(downloads, gateway)) {}

    std::shared_ptr<platform::UserDefaults> defaults;
    RemoteConfigurationSession downloads;
    std::unique_ptr<GatewaySession> gateway;
    // Declared last so that it is also destroyed first, while the downloads and the gateway its
    // environment was built with are still there.
    PanelSettings settings;
};

// Polls until `reached` holds or a generous limit passes.
QCoro::Task<bool> until(std::function<bool()> reached) {
    // 3000 rounds with a 20 ms pause each come to at least 60 seconds before the wait gives up.
    for (int i = 0; i < 3000; ++i) {
        if (reached()) co_return true;
        auto pause = platform::sleepFor(std::chrono::milliseconds(20), {});
        co_await std::move(pause);
    }
    // One last look after the final pause, so a condition that came true during that pause still
    // counts as reached.
    co_return reached();
}

// Nothing is loading: neither the first page nor a further one.
bool settled(const AnnouncementsSheet& sheet) {
    const auto& model = sheet.model();
    // A failed load counts as settled too, since just the loading content and an outstanding page
    // request hold this back. Callers that care about the outcome have to look at it themselves.
    return model.content() != AnnouncementsSheetModel::Content::loading && !model.state().requestedPage;
}

// The search goes by type through the window's descendants and gives null when the window holds no
// such sheet, which is how print-rows notices that another screen is up.
AnnouncementsSheet* sheetOf(const ScriptContext& context) { return context.window()->findChild<AnnouncementsSheet*>(); }

const ScriptVerbRegistration printRowsVerb{
    QStringLiteral("print-rows"),
    QStringLiteral("print-rows    once nothing loads: rows=N, one row=TITLE|DATE|PREVIEW each, footer=…, warning=…"),
    [](ScriptContext& context, QString) -> QCoro::Task<bool> {
        // The sheet can be destroyed while the coroutine is suspended below, so it is held through
        // a QPointer that turns null instead of dangling.
        QPointer<AnnouncementsSheet> sheet = sheetOf(context);
        if (!sheet) {
            context.err() << "print-rows: only the announcements screen has rows" << Qt::endl;
            co_return false;
        }
        // A vanished sheet also ends the wait. Without that half of the condition, settled would
        // be called on a null pointer.
        auto wait = until([sheet] { return !sheet || settled(*sheet); });
        const bool done = co_await std::move(wait);
        // Both ways of not getting a settled sheet land here: it went away during the wait, or the
        // limit passed. Nothing below suspends again, so this check covers the rest of the body.
        if (!sheet || !done) {
            context.err() << "print-rows: the sheet kept loading" << Qt::endl;
            co_return false;
        }
        const auto rows = sheet->rowTexts();
        context.out() << "rows=" << rows.size() << '\n';
        for (const auto& row : rows) {
            // Line breaks inside a title or preview become spaces so that each announcement stays
            // on one output line. The texts are copied first because replace changes the string it
            // is called on.
            context.out() << "row=" << QString(row.title).replace(u'\n', u' ') << '|' << row.date << '|'
                          << QString(row.preview).replace(u'\n', u' ') << '\n';
        }
        // A null button means there is no further page to offer at the moment, and is printed as
        // footer=none.
        const QPushButton* more = sheet->loadMoreButton();
        context.out() << "footer=" << (more ? more->text() : QStringLiteral("none")) << '\n';
        if (!sheet->pageErrorText().isEmpty()) context.out() << "warning=" << sheet->pageErrorText() << '\n';
        context.out().flush();
        co_return true;
    }};

const ScreenRegistration screen{
    QStringLiteral("announcements"),
    {QStringLiteral("the announcements sheet over the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA), signed in; "
                    "--open N shows the N-th announcement"),
     {QStringLiteral("signed-out")},
     {QCommandLineOption(QStringLiteral("open"), QStringLiteral("Open the detail of the N-th announcement."),
                         QStringLiteral("N"))},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         std::optional<int> open;
         if (context.parser.isSet(QStringLiteral("open"))) {
             bool ok = false;
             const int n = context.parser.value(QStringLiteral("open")).toInt(&ok);
             // toInt clears ok for text that is not a number, and zero or a negative number is
             // refused because N counts from 1. Later code relies on this when it subtracts one.
             if (!ok || n < 1) {
                 context.err << "announcements: --open takes a number from 1\n";
                 return std::nullopt;
             }
             open = n;
         }
         FakeService service;
         service.completeFromEnvironment();
         ScreenInstance instance;
         // The instance shares ownership, which keeps the plain pointer captured by the ready step
         // usable after this function has returned.
         auto* surroundings = instance.keep(std::make_shared<SheetSurroundings>(service));
         // The sheet starts without a session. The ready step sets one later, once there is a
         // client whose origin the session can carry.
         auto* sheet = new AnnouncementsSheet(
             surroundings->settings, std::nullopt, [] { QTextStream(stdout) << "open-account" << Qt::endl; },
             context.options.locale);
         QObject::connect(sheet, &QDialog::rejected, [] { QTextStream(stdout) << "closed" << Qt::endl; });
         instance.widget = sheet;
         // 48 pixels are added to each dimension, giving 608 by 522.
         instance.size = QSize(560 + 48, 474 + 48);
         const bool signedIn = context.options.state != u"signed-out";
         QPointer<AnnouncementsSheet> guard(sheet);
         instance.ready = [guard, surroundings, signedIn, open]() -> QCoro::Task<bool> {
             auto refresh = surroundings->settings.refreshRemoteConfiguration();
             co_await std::move(refresh);
             const auto client = surroundings->settings.client();
             if (!guard) co_return false;
             // A missing client is reported but does not end the run: the sheet stays without a
             // session and the wait below still decides the result.
             if (!client) {
                 QTextStream(stderr) << "no panel client: check TESSIV_FAKE_SOURCES and TESSIV_FAKE_CA" << Qt::endl;
             } else if (signedIn) {
                 // The origin is read from the client's own gateway, so session and gateway agree
                 // whatever address the test server was given.
                 guard->setSession(AccountSession{QStringLiteral("a@example.test"), QStringLiteral("devtool-token"),
                                                  client->gateway().origin()});
             }
             auto first = until([guard] { return !guard || settled(*guard); });
             if (!co_await std::move(first) || !guard) co_return false;
             if (!open) co_return true;
             const auto& entries = guard->model().state().entries;
             // Just the entries loaded so far count. With two entries, --open 3 fails here, while
             // --open 2 passes and selects index 1 below.
             if (entries.size() < size_t(*open)) {
                 QTextStream(stderr) << "announcements: only " << entries.size() << " announcements" << Qt::endl;
                 co_return false;
             }
             guard->model().select(entries[size_t(*open - 1)].id);
             co_return true;
         };
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
