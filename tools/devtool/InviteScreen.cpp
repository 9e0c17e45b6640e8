// tessiv-devtool screen invite: the invitation page on its own, as the
// window builds it, against a loopback tessiv-test-server started for the
// run that publishes the remote configuration and answers the page's calls
// as the posed --state asks.
#include "ScreenHost.h"

#if defined(HAVE_TESSIV_INVITE)

#include "LoopbackPanel.h"
#include "screens/invite/CommissionDetailsSection.h"
#include "screens/invite/InviteFriendsScreen.h"

#include <QTextStream>

#include <string>

namespace {

using namespace tessiv;

// Builds a JSON array whose entries differ by index: i = 1 gives the code TSV4828K created at
// 1765086400, one day after the first. A count of 0 gives an empty array.
std::string codes(int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) {
        if (!joined.empty()) joined += ',';
        joined += R"({"code":"TSV)" + std::to_string(4821 + i * 7) + R"(K","created_at":)" +
                  std::to_string(1765000000 + i * 86400) + "}";
    }
    return "[" + joined + "]";
}

// Ids start at 1 and drive every other field: id 1 has trade number 20261216000001, order amount
// 3999 and commission 400, created at 1765803600, and each further record is an hour later.
std::string records(int count) {
    std::string joined;
    for (int id = 1; id <= count; ++id) {
        if (!joined.empty()) joined += ',';
        joined += R"({"id":)" + std::to_string(id) + R"(,"trade_no":"2026121)" + std::to_string(6000000 + id) +
                  R"(","order_amount":)" + std::to_string(2999 + id * 1000) + R"(,"get_amount":)" +
                  std::to_string(300 + id * 100) + R"(,"created_at":)" + std::to_string(1765800000 + id * 3600) + "}";
    }
    return "[" + joined + "]";
}

// Returns the rules joined by commas without outer brackets, because LoopbackPanel::start() wraps
// them in an array. Only the answer to GET invites depends on the state.
QByteArray rules(const QString& state) {
    const std::string prefix =
        R"({"path":"config","method":"GET","data":{"links":{"invite":"https://www.example.test/#/register?code="}}})";
    // Needs its own raw string delimiter: the text contains a closing bracket followed by a quote,
    // after TRC20, which would end a plain raw string there.
    const std::string options =
        R"json({"path":"user/comm/config","method":"GET","data":{"withdraw_methods":["Alipay","USDT (TRC20)"],"currency":"CNY"}})json";
    const std::string details = R"({"path":"user/invite/details","method":"GET","data":)" + records(6) + "}";
    const std::string writes = R"({"path":"invites","method":"POST","data":true},)"
                               R"({"path":"user/transfer","method":"POST","data":true},)"
                               R"({"path":"user/ticket/withdraw","method":"POST","data":true})";
    std::string invites;
    if (state == u"failed") {
        invites = R"({"path":"invites","method":"GET","status":500})";
    } else if (state == u"expired") {
        invites = R"({"path":"invites","method":"GET","status":401,"ok":false,"code":"AUTH_INVALID"})";
    } else if (state == u"no-codes") {
        // An empty code list is still a successful answer with statistics, unlike the two error
        // states above.
        invites = R"({"path":"invites","method":"GET","data":{"codes":[],"stat":[0,0,0,10,0]}})";
    } else {
        // Serves both loaded and signed-out; the latter differs only in the session the page is
        // given.
        invites = R"({"path":"invites","method":"GET","data":{"codes":)" + codes(3) +
                  R"(,"stat":[12,150,125050,12.5,1005070]}})";
    }
    return QByteArray::fromStdString(invites + "," + prefix + "," + options + "," + details + "," + writes);
}

std::optional<devtool::ScreenInstance> inviteScreen(devtool::ScreenContext& context) {
    const QString state = context.options.state.isEmpty() ? QStringLiteral("loaded") : context.options.state;
    static const QStringList states{QStringLiteral("loaded"), QStringLiteral("no-codes"), QStringLiteral("failed"),
                                    QStringLiteral("expired"), QStringLiteral("signed-out")};
    // Checked before the server is started, so a mistyped name costs no process.
    if (!states.contains(state)) {
        context.err << "invite: unknown state " << state << '\n';
        return std::nullopt;
    }
    devtool::ScreenInstance instance;
    auto panel = devtool::LoopbackPanel::start(rules(state), QStringLiteral("invite"), context.err);
    if (!panel) return std::nullopt;
    // The page and the ready step use the panel's settings by reference, so the instance has to
    // hold the panel for as long as it lives.
    instance.keep(panel);
    PanelSettings& settings = panel->settings();
    std::optional<AccountSession> session;
    // Without a session the page is signed out, yet the server still runs and publishes its
    // configuration.
    if (state != u"signed-out") session = panel->session();
    // A reference captured by reference binds to the stream itself, so the callback stays valid
    // after this function returns, as long as the stream does.
    QTextStream& err = context.err;
    auto* page = new InviteFriendsScreen(
        settings, session, [&err] { err << "invite: open account\n"; }, nullptr, context.options.locale);
    instance.widget = page;
    instance.size = QSize(960, 900);
    instance.ready = [&settings, page]() -> QCoro::Task<bool> {
        auto refresh = settings.refreshRemoteConfiguration();
        co_await std::move(refresh);
        // No client after the refresh means the configuration did not arrive, so waiting for the
        // page would be pointless.
        if (!settings.client()) co_return false;
        // Error and expired pages count as settled too: only the two loading states keep the wait
        // going.
        const bool settled = co_await devtool::until([page] {
            const auto pageState = page->model().state();
            return pageState != InvitePageModel::PageState::loading &&
                   pageState != InvitePageModel::PageState::configurationLoading;
        });
        // The records card loads its first page as well.
        const bool recordsSettled = co_await devtool::until([page] {
            // Looked up anew on each poll, since the page may create or drop the card meanwhile. A
            // page without the card has nothing to wait for.
            auto* section = page->findChild<CommissionDetailsSection*>();
            return !section || section->model().footer() != CommissionRecordsModel::Footer::loading;
        });
        // Both waits have run by now, each with its own limit, so a page that never settles takes
        // about a minute to report.
        co_return settled && recordsSettled;
    };
    return instance;
}

// Repeats the names in `states` above; the two lists have to change together.
const devtool::ScreenRegistration registration{
    QStringLiteral("invite"),
    {QStringLiteral("the invitation page against a loopback panel"),
     {QStringLiteral("loaded"), QStringLiteral("no-codes"), QStringLiteral("failed"), QStringLiteral("expired"),
      QStringLiteral("signed-out")},
     {},
     inviteScreen}};

}  // namespace

#endif
