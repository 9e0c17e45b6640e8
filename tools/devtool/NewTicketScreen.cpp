// tessiv-devtool screen new-ticket: the new-ticket sheet against a loopback
// tessiv-test-server started for the run, whose script answers the ticket
// as the posed --state asks.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_SUPPORT_SCREENS)

#include "LoopbackPanel.h"
#include "desktop/UrlOpener.h"
#include "screens/support/SupportTicketSheet.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextStream>

namespace {

using namespace tessiv;

// The panel's answer to POST "tickets" in each posed state.
const std::map<QString, QByteArray>& stateRules() {
    // The keys have to match the states listed in the registration at the end. The editing and
    // invalid poses never submit, so their rule goes unused. The submitting rule holds its answer
    // back for 3,600,000 ms, one hour, which keeps the request pending while the screen is looked
    // at.
    static const std::map<QString, QByteArray> rules = {
        {QStringLiteral("editing"), R"({"path":"tickets","method":"POST","data":true})"},
        {QStringLiteral("invalid"), R"({"path":"tickets","method":"POST","data":true})"},
        {QStringLiteral("submitting"), R"({"path":"tickets","method":"POST","delay_ms":3600000,"data":true})"},
        {QStringLiteral("refused"), R"({"path":"tickets","method":"POST","data":false})"},
        {QStringLiteral("expired"), R"({"path":"tickets","method":"POST","status":401,"ok":false,"code":"AUTH_INVALID"})"},
        {QStringLiteral("unconfirmed"), R"({"path":"tickets","method":"POST","drop":true})"},
    };
    return rules;
}

std::optional<devtool::ScreenInstance> newTicketScreen(devtool::ScreenContext& context) {
    const QString state = context.options.state.isEmpty() ? QStringLiteral("editing") : context.options.state;
    // Both calls return the same static map, so the iterator can be compared with end().
    const auto rule = stateRules().find(state);
    if (rule == stateRules().end()) {
        context.err << "new-ticket: unknown state " << state << '\n';
        return std::nullopt;
    }
    devtool::ScreenInstance instance;
    auto panel = devtool::LoopbackPanel::start(rule->second, QStringLiteral("new-ticket"), context.err);
    if (!panel) return std::nullopt;
    // The instance takes the panel along, because the sheet talks to it long after this function
    // has returned.
    instance.keep(panel);
    const auto client = panel->client();
    if (!client) {
        context.err << "new-ticket: no gateway for " << panel->origin().toString() << '\n';
        return std::nullopt;
    }
    auto* opener = instance.keep(std::make_shared<platform::DesktopUrlOpener>());
    const bool english = context.options.locale.language() == QLocale::English;
    // The callback captures the stream itself by reference, not the context, so that stream has to
    // outlive the sheet.
    auto* sheet = new SupportTicketSheet(
        *client, panel->session(),
        [&err = context.err] { err << "new-ticket: submitted\n"; }, *opener, context.options.locale);
    instance.widget = sheet;
    instance.size = QSize(560, 560);
    // This lambda is a coroutine: its captures live in the closure and not in the coroutine frame,
    // so instance.ready must stay alive until the task has finished.
    instance.ready = [sheet, state, english]() -> QCoro::Task<bool> {
        if (state == u"editing") co_return true;
        // The invalid pose gets a subject of 300 characters in either language; the other poses
        // get an ordinary one in the sheet's language.
        sheet->subjectField()->setText(state == u"invalid" ? QString(300, u'a')
                                       : english           ? QStringLiteral("Tokyo nodes are slow in the evening")
                                                           : QStringLiteral("东京节点晚上很慢"));
        sheet->messageEditor()->setPlainText(english ? QStringLiteral("Since Monday, pages load slowly after 8 pm.")
                                                     : QStringLiteral("从周一开始，晚上八点后网页打开很慢。"));
        // Returns before the click, so the overlong subject stays in the form and no ticket is
        // sent.
        if (state == u"invalid") co_return true;
        sheet->submitButton()->click();
        if (state == u"submitting") co_return co_await devtool::until([sheet] { return sheet->isSubmitting(); });
        // Refused, expired and unconfirmed end here. Waiting for an issue as well as for the end
        // of submitting keeps the pose from counting as reached before an answer came.
        co_return co_await devtool::until([sheet] { return !sheet->isSubmitting() && sheet->issue().has_value(); });
    };
    return instance;
}

// Constructed during static initialization, which is how the screen gets registered without a call
// from elsewhere.
const devtool::ScreenRegistration registration{
    QStringLiteral("new-ticket"),
    {QStringLiteral("the new-ticket sheet against a loopback panel"),
     {QStringLiteral("editing"), QStringLiteral("invalid"), QStringLiteral("submitting"), QStringLiteral("refused"),
      QStringLiteral("expired"), QStringLiteral("unconfirmed")},
     {},
     newTicketScreen}};

}  // namespace

#endif
