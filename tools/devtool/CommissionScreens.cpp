// tessiv-devtool screen commission-sheet and screen commission-records: the
// invitation page's commission sheet and records card on their own, against
// a loopback tessiv-test-server started for the run, whose script answers as
// the posed --state asks.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_INVITE)

#include "LoopbackPanel.h"
#include "screens/invite/CommissionActionSheet.h"
#include "screens/invite/CommissionDetailsSection.h"
#include "screens/invite/CommissionRequests.h"
#include "ui/widgets/ScrollArea.h"

#include <QCommandLineParser>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextStream>
#include <QVBoxLayout>

#include <memory>
#include <stop_token>

namespace {

using namespace tessiv;

// One rule without a trailing comma or enclosing brackets, so that other rules can be appended
// with a leading comma. The two raw literals are joined into a single string by the compiler.
const QByteArray kOptions =
    R"json({"path":"user/comm/config","method":"GET","data":{"withdraw_methods":["Alipay","USDT (TRC20)"],)json"
    R"json("withdraw_close":0,"currency":"CNY"}})json";

// The answers to the sheet's submission in each posed state.
const std::map<QString, QByteArray>& sheetRules() {
    // The keys have to match the state names in sheetRegistration, as both are compared as plain
    // text. The submitting rules hold the answer back for 3,600,000 ms, one hour, which keeps the
    // sheet in that state. Rules for both POST paths are present wherever a submission is made, so
    // a state works with either action. The editing and invalid states need just the options,
    // because the ready step returns before it clicks submit.
    static const std::map<QString, QByteArray> rules = {
        {QStringLiteral("editing"), kOptions},
        {QStringLiteral("invalid"), kOptions},
        {QStringLiteral("submitting"),
         kOptions + R"(,{"path":"user/transfer","method":"POST","delay_ms":3600000,"data":true},)"
                    R"({"path":"user/ticket/withdraw","method":"POST","delay_ms":3600000,"data":true})"},
        {QStringLiteral("refused"),
         kOptions + R"(,{"path":"user/transfer","method":"POST","data":false},)"
                    R"({"path":"user/ticket/withdraw","method":"POST","data":false})"},
        {QStringLiteral("unconfirmed"),
         kOptions + R"(,{"path":"user/transfer","method":"POST","drop":true},)"
                    R"({"path":"user/ticket/withdraw","method":"POST","drop":true})"},
        {QStringLiteral("options-failed"), R"({"path":"user/comm/config","method":"GET","status":500})"},
    };
    return rules;
}

// The sheet's submission runs on, detached from the sheet: the run stops it,
// and waits for its end, before the loopback panel and its gateway session go.
struct Submissions {
    // One source serves all submissions of the run, so a single request_stop reaches each of them.
    std::stop_source stop;
    // Counts submitTracked calls that have not ended. It is a plain int, so the coroutines and the
    // check in finish have to run on the same thread.
    int running = 0;
};

// Everything is taken by value because the coroutine may outlive the sheet and the callback that
// started it. Its frame then owns the client, the session and a share of the counter.
QCoro::Task<void> submitTracked(PanelClient client, AccountSession session, CommissionSubmission submission,
                                std::shared_ptr<Submissions> submissions) {
    // QCoro tasks start running when called, so the count is already up when the caller gets the
    // task back, and finish cannot miss a submission that has just begun.
    ++submissions->running;
    // The destructor takes the count down on a normal end and on an exception alike. A plain
    // decrement after the await would be skipped by an exception, and finish would wait for a
    // count that stays above zero.
    struct Ended {
        Submissions& submissions;
        ~Ended() { --submissions.running; }
    } ended{*submissions};
    auto call =
        sendCommission(std::move(client), std::move(session), std::move(submission), submissions->stop.get_token());
    co_await std::move(call);
}

std::optional<devtool::ScreenInstance> commissionSheetScreen(devtool::ScreenContext& context) {
    const QString state = context.options.state.isEmpty() ? QStringLiteral("editing") : context.options.state;
    const auto rule = sheetRules().find(state);
    const QString actionName = context.parser.value(QStringLiteral("action"));
    // Both names are checked before anything is started. The lookup result is dereferenced below,
    // and the choice of action there treats whatever is not transfer as withdraw.
    if (rule == sheetRules().end() || (actionName != u"transfer" && actionName != u"withdraw")) {
        context.err << "commission-sheet: unknown state " << state << " or action " << actionName << '\n';
        return std::nullopt;
    }
    const CommissionAction action = actionName == u"transfer" ? CommissionAction::transfer : CommissionAction::withdraw;
    devtool::ScreenInstance instance;
    auto panel = devtool::LoopbackPanel::start(rule->second, QStringLiteral("commission-sheet"), context.err);
    if (!panel) return std::nullopt;
    // The instance holds the panel from here on, since the sheet's requests go to it long after
    // this function has returned.
    instance.keep(panel);
    const auto client = panel->client();
    if (!client) {
        context.err << "commission-sheet: no gateway for " << panel->origin().toString() << '\n';
        return std::nullopt;
    }
    const AccountSession session = panel->session();
    QTextStream& err = context.err;
    const auto submissions = std::make_shared<Submissions>();
    auto* sheet = new CommissionActionSheet(
        action, PanelDecimal::fromInteger(1'005'070),
        [client = *client, session](std::stop_token stop) { return loadCommissionOptions(client, session, stop); },
        [client = *client, session, &err, submissions](CommissionSubmission submission) {
            err << "commission-sheet: submitting\n";
            return submitTracked(client, session, std::move(submission), submissions);
        },
        [&err] { err << "commission-sheet: cancelled\n"; }, context.options.locale);
    instance.widget = sheet;
    instance.size = QSize(CommissionActionSheet::kWidth, 420);
    instance.finish = [submissions]() -> QCoro::Task<void> {
        // The stop has to come before the wait. In the submitting state the answer is an hour
        // away, and waiting without cancelling would not see the count reach zero in any useful
        // time.
        submissions->stop.request_stop();
        auto ended = devtool::until([submissions] { return submissions->running == 0; });
        co_await std::move(ended);
    };
    const bool english = context.options.locale.language() == QLocale::English;
    instance.ready = [sheet, state, action, english]() -> QCoro::Task<bool> {
        CommissionSheetModel& model = sheet->model();
        model.start();
        // The form is filled in after the options request has ended, whether it succeeded or
        // failed. A wait that runs out makes the screen not ready.
        if (!co_await devtool::until(
                [&model] { return model.optionsState() != CommissionSheetModel::OptionsState::loading; })) {
            co_return false;
        }
        if (state == u"editing" || state == u"options-failed") co_return true;
        if (action == CommissionAction::transfer) {
            // The invalid pose uses three decimals, 12.345, while the other states enter 100.5 and
            // go on to submit it.
            sheet->amountField()->setText(state == u"invalid" ? QStringLiteral("12.345") : QStringLiteral("100.5"));
        } else {
            // The invalid account contains a control character, U+0007. The valid one follows the
            // locale: plain ASCII for English, with Chinese characters in front otherwise.
            sheet->accountField()->setText(state == u"invalid" ? QStringLiteral("a\u0007b")
                                           : english           ? QStringLiteral("alice@example.com")
                                                               : QStringLiteral("支付宝 alice@example.com"));
        }
        // The invalid text is left standing in the field; clicking submit is not part of this
        // pose.
        if (state == u"invalid") co_return true;
        sheet->submitButton()->click();
        if (state == u"submitting") co_return co_await devtool::until([&model] { return model.isSubmitting(); });
        // Refused and unconfirmed are told by the error, not just by the end of the submission.
        // Checking isSubmitting alone could already hold right after the click, before the
        // submission has begun.
        co_return co_await devtool::until([&model] { return !model.isSubmitting() && model.submissionError(); });
    };
    return instance;
}

// Builds a JSON array for the ids first to first + count - 1; a count of zero gives []. For id 1
// the record has trade_no 202612160001, order_amount 2099, get_amount 209 and created_at
// 1765803600. Texts are inserted without escaping, so an order must not contain quotes or
// backslashes.
std::string records(int first, int count, bool withOddities) {
    std::string joined;
    for (int id = first; id < first + count; ++id) {
        if (!joined.empty()) joined += ',';
        std::string order = "202612" + std::to_string(160000 + id);
        // The second record gets markup and an overlong number as its order, which shows whether
        // the card prints the tags as text and copes with the width.
        if (withOddities && id == first + 1) order = "<b>bold?</b> 2026121600000000000000000000000000000000000017";
        // With oddities on, the third record has no created_at field at all, rather than a null or
        // zero one.
        joined += R"({"id":)" + std::to_string(id) + R"(,"trade_no":")" + order + R"(","order_amount":)" +
                  std::to_string(1999 + id * 100) + R"(,"get_amount":)" + std::to_string(199 + id * 10) +
                  (withOddities && id == first + 2 ? "" : R"(,"created_at":)" + std::to_string(1765800000 + id * 3600)) +
                  "}";
    }
    return "[" + joined + "]";
}

// The paged answer holds ten records with ids 1 to 10, so the oddities fall on ids 2 and 3. As
// with the sheet, the keys must match the states in recordsRegistration.
const std::map<QString, QByteArray>& recordRules() {
    static const std::map<QString, QByteArray> rules = {
        {QStringLiteral("paged"),
         QByteArray::fromStdString(R"({"path":"user/invite/details","method":"GET","data":)" + records(1, 10, true) + "}")},
        {QStringLiteral("empty"), R"({"path":"user/invite/details","method":"GET","data":[]})"},
        {QStringLiteral("failed"), R"({"path":"user/invite/details","method":"GET","status":500})"},
        {QStringLiteral("expired"),
         R"({"path":"user/invite/details","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})"},
    };
    return rules;
}

std::optional<devtool::ScreenInstance> commissionRecordsScreen(devtool::ScreenContext& context) {
    const QString state = context.options.state.isEmpty() ? QStringLiteral("paged") : context.options.state;
    const auto rule = recordRules().find(state);
    if (rule == recordRules().end()) {
        context.err << "commission-records: unknown state " << state << '\n';
        return std::nullopt;
    }
    devtool::ScreenInstance instance;
    auto panel = devtool::LoopbackPanel::start(rule->second, QStringLiteral("commission-records"), context.err);
    if (!panel) return std::nullopt;
    instance.keep(panel);
    // This reference points into the panel and is used again by the ready step, which works
    // because the instance keeps the panel.
    PanelSettings& settings = panel->settings();
    auto* section = new CommissionDetailsSection(settings, panel->session(), QStringLiteral("CNY"),
                                                 context.options.locale);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(section);
    // The stretch takes up the spare height, so the card stays at the top instead of being spread
    // over the page.
    layout->addStretch(1);
    // The shared transparent scroll area, so the host's canvas shows around
    // the card as it does on the invitation page.
    instance.widget = makeScrollArea(page);
    instance.size = QSize(860, 760);
    instance.ready = [&settings, section]() -> QCoro::Task<bool> {
        // The client is asked for only after this refresh, and without one the screen reports that
        // it is not ready.
        auto refresh = settings.refreshRemoteConfiguration();
        co_await std::move(refresh);
        if (!settings.client()) co_return false;
        // Any footer other than loading ends the wait, so the failed and expired states become
        // ready as well as the paged and empty ones.
        co_return co_await devtool::until(
            [section] { return section->model().footer() != CommissionRecordsModel::Footer::loading; });
    };
    return instance;
}

// The option defaults to transfer, so leaving out --action passes the name check in
// commissionSheetScreen.
const devtool::ScreenRegistration sheetRegistration{
    QStringLiteral("commission-sheet"),
    {QStringLiteral("the commission sheet against a loopback panel (--action transfer|withdraw)"),
     {QStringLiteral("editing"), QStringLiteral("invalid"), QStringLiteral("submitting"), QStringLiteral("refused"),
      QStringLiteral("unconfirmed"), QStringLiteral("options-failed")},
     {QCommandLineOption(QStringLiteral("action"), QStringLiteral("transfer or withdraw"), QStringLiteral("action"),
                         QStringLiteral("transfer"))},
     commissionSheetScreen}};

const devtool::ScreenRegistration recordsRegistration{
    QStringLiteral("commission-records"),
    {QStringLiteral("the commission records card against a loopback panel"),
     {QStringLiteral("paged"), QStringLiteral("empty"), QStringLiteral("failed"), QStringLiteral("expired")},
     {},
     commissionRecordsScreen}};

}  // namespace

#endif
