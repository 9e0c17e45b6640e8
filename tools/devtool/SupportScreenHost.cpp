// tessiv-devtool screen support: the support page over the test server
// (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA) with the window's ticket monitor;
// --signed-in signs in with a stand-in token, --open shows a sheet.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_SUPPORT_SCREENS) && defined(HAVE_TESSIV_PANEL)

#include "FakeService.h"
#include "PrintingUrlOpener.h"

#include "async/Sleep.h"
#include "async/TaskHandle.h"
#include "desktop/UrlOpener.h"
#include "panel/PanelSettings.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportTicketMonitor.h"
#include "settings/UserDefaults.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTextStream>
#include <QVBoxLayout>

namespace tessiv::devtool {
namespace {

// Builds the support page, keeps its tickets polled and, on request, opens one sheet on it. The
// registration's callback picks a URL opener and creates a SupportHost; the ready coroutine then
// runs start, whose order matters: refresh the remote configuration, form the session from the
// panel URL, build the screen, start polling, wait for the first ticket load, open the sheet.
// Page, polling and sheets all work from the host's settings, monitor and session, so the host has
// to outlive them.
const QCommandLineOption kOpen(QStringLiteral("open"), QStringLiteral("show a sheet: chat, ticket or ticket-<id>"),
                               QStringLiteral("sheet"));

// The window's side of the support page: settings, ticket monitor and its
// polling, session and banner.
class SupportHost final : public QWidget {
public:
    SupportHost(const ScreenOptions& options, FakeService service, std::unique_ptr<platform::UrlOpener> opener)
        : m_options(options),
          m_settings(platform::UserDefaults::standard(), service.panelEnvironment(m_downloads, m_gateway)),
          m_monitor(platform::UserDefaults::standard(), 60'000'000'000ULL),
          m_opener(std::move(opener)),
          m_layout(new QVBoxLayout(this)) {
        m_layout->setContentsMargins(0, 0, 0, 0);
    }

    // QWidget deletes its children only after this class's members are gone, and the screen was
    // handed the settings, monitor and opener, so it is deleted here by hand. Polling holds a
    // plain pointer to the monitor and is cancelled first. If start never ran, m_screen is null
    // and the delete does nothing.
    ~SupportHost() override {
        m_polling.cancel();
        delete m_screen;
    }

    // The result is false when a requested sheet could not be shown. The text is taken by value so
    // that it lives in the coroutine frame across the suspensions below.
    QCoro::Task<bool> start(QString open) {
        auto refresh = m_settings.refreshRemoteConfiguration();
        co_await std::move(refresh);
        const auto origin = m_settings.panelURL();
        if (m_options.signedIn && origin) {
            m_session = AccountSession{QStringLiteral("user@example.test"), QStringLiteral("devtool-token"), *origin};
        }
        // The screen receives the session at construction, so it can be built only once the
        // refresh has ended and the panel URL has been read.
        m_screen = new SupportScreen(m_settings, m_monitor, m_session, [] { QTextStream(stdout) << "account" << Qt::endl; },
                                     [](const OperationFeedback& feedback) {
                                         QTextStream(stdout) << "banner=" << feedback.message << Qt::endl;
                                     },
                                     *m_opener, m_options.locale, this);
        m_layout->addWidget(m_screen);
        m_polling = platform::TaskHandle::start(
            [monitor = &m_monitor, client = m_settings.client(), session = m_session](std::stop_token stop) {
                return monitor->watch(client, session, stop);
            });
        // No session means that sign-in was not asked for or that there is no panel URL. The plain
        // page still counts as success, a requested sheet does not. Past this block m_session may
        // be dereferenced.
        if (!m_session) {
            if (!open.isEmpty()) QTextStream(stderr) << "support: --open needs --signed-in and a panel" << Qt::endl;
            co_return open.isEmpty();
        }
        QDeadlineTimer deadline(30'000);
        using Kind = SupportTicketMonitor::LoadState::Kind;
        // Idle counts as still loading, because the polling started above may not have reached its
        // first load yet. After 30 seconds the loop gives up and carries on with whatever the
        // monitor holds.
        while (m_monitor.loadState(m_session).kind == Kind::idle || m_monitor.loadState(m_session).kind == Kind::loading ||
               m_monitor.isRefreshing()) {
            if (deadline.hasExpired()) break;
            auto pause = platform::sleepFor(std::chrono::milliseconds(50), {});
            co_await std::move(pause);
        }
        if (open.isEmpty()) co_return true;
        const auto client = m_settings.client();
        if (open == u"chat") {
            // Without a chat URL no sheet is set, and the activeSheet check further down turns
            // that into the error.
            if (const auto url = m_screen->chatURL()) m_screen->setActiveSheet(SupportSheet::chat(*url));
        } else if (open == u"ticket" && client) {
            m_screen->setActiveSheet(SupportSheet::newTicket(*client, *m_session));
        } else if (open.startsWith(u"ticket-") && client) {
            // The prefix "ticket-" is seven characters long, so "ticket-42" leaves "42" and gives
            // id 42.
            const qint64 id = open.mid(7).toLongLong();
            PanelSupportTicket ticket;
            ticket.id = id;
            for (const auto& listed : m_monitor.loadState(m_session).tickets) {
                // A ticket from the monitor's list replaces the bare one; for an unlisted id the
                // sheet opens with a ticket that has only its id set.
                if (listed.id == id) ticket = listed;
            }
            m_screen->setActiveSheet(SupportSheet::ticketDetail(ticket, *client, *m_session));
        }
        if (!m_screen->activeSheet()) {
            QTextStream(stderr) << "support: cannot open " << open << Qt::endl;
            co_return false;
        }
        // Long enough for a sheet's first load to land.
        for (int i = 0; i < 40; ++i) {
            auto pause = platform::sleepFor(std::chrono::milliseconds(50), {});
            co_await std::move(pause);
        }
        co_return true;
    }

private:
    const ScreenOptions& m_options;
    RemoteConfigurationSession m_downloads;
    std::unique_ptr<GatewaySession> m_gateway;
    // Has to stay below m_downloads and m_gateway: members are built in declaration order, and the
    // constructor passes both on while building this one.
    PanelSettings m_settings;
    SupportTicketMonitor m_monitor;
    std::unique_ptr<platform::UrlOpener> m_opener;
    QVBoxLayout* m_layout;
    std::optional<AccountSession> m_session;
    QPointer<SupportScreen> m_screen;
    platform::TaskHandle m_polling;
};

const ScreenRegistration registration{
    QStringLiteral("support"),
    {QStringLiteral("the support page over the test server (TESSIV_FAKE_SOURCES, TESSIV_FAKE_CA); --open chat, "
                    "ticket or ticket-<id>"),
     {},
     {kOpen},
     [](ScreenContext& context) -> std::optional<ScreenInstance> {
         FakeService service;
         service.completeFromEnvironment();
         // Any one of a script, a screenshot or a text dump is enough to keep the desktop URL
         // opener out of the run.
         const bool unattended = !context.options.script.isEmpty() || !context.options.screenshot.isEmpty() ||
                                 context.options.dumpText;
         std::unique_ptr<platform::UrlOpener> opener;
         if (unattended) {
             opener = std::make_unique<PrintingUrlOpener>();
         } else {
             opener = std::make_unique<platform::DesktopUrlOpener>();
         }
         auto* host = new SupportHost(context.options, service, std::move(opener));
         ScreenInstance instance;
         instance.widget = host;
         instance.size = QSize(960, 860);
         const QString open = context.parser.value(kOpen);
         // The page can be deleted before ready runs, and the guard then reads null instead of
         // dangling.
         QPointer<SupportHost> guard(host);
         instance.ready = [guard, open]() -> QCoro::Task<bool> {
             if (!guard) {
                 QTextStream(stderr) << "support: the page went away" << Qt::endl;
                 co_return false;
             }
             auto start = guard->start(open);
             co_return co_await std::move(start);
         };
         return instance;
     }}};

}  // namespace
}  // namespace tessiv::devtool

#endif
