#pragma once

// The sheets the window's pages open, and how a person opens each from its
// page; and the panel a signed-in account's pages and sheets read.

#include "WindowBed.h"

#include "screens/invite/InviteFriendsScreen.h"
#include "screens/store/OrderHistoryScreen.h"
#include "screens/store/StorePlanCard.h"
#include "screens/store/StoreScreen.h"
#include "screens/support/SupportScreen.h"
#include "screens/support/SupportTicketDetailSheet.h"
#include "screens/support/SupportTicketHistoryCard.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTest>

#include <functional>
#include <vector>

namespace tessiv::testing {

using namespace Qt::Literals::StringLiterals;

// A sheet a page opens itself, and how a person opens it from that page.
struct PageSheet {
    const char* name;
    Page page;
    std::function<QDialog*(TessivWindow&)> open;
};

// The first `T` under `root` that `ready` accepts, once there is one.
template <typename T>
T* firstOf(QWidget* root, const std::function<bool(const T*)>& ready) {
    T* found = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        for (T* candidate : root->findChildren<T*>()) {
            if (ready(candidate)) {
                found = candidate;
                return true;
            }
        }
        return false;
    }, 15'000);
    return shown ? found : nullptr;
}

// The first shown, enabled button under `root` whose text is `text`, once there is one.
inline QAbstractButton* buttonShowing(QWidget* root, const QString& text) {
    return firstOf<QAbstractButton>(root, [&text](const QAbstractButton* button) {
        return button->isVisible() && button->isEnabled() && button->text() == text;
    });
}

inline const std::vector<PageSheet>& pageSheets() {
    static const std::vector<PageSheet> sheets = {
        {"checkout of a sample plan", Page::store,
         [](TessivWindow& window) -> QDialog* {
             auto* store = qobject_cast<StoreScreen*>(window.currentPageWidget());
             if (store == nullptr) return nullptr;
             StorePlanCard* card = firstOf<StorePlanCard>(store, [](const StorePlanCard* shown) {
                 return shown->button()->isVisible() && shown->button()->isEnabled();
             });
             if (card == nullptr) return nullptr;
             card->button()->click();
             return store->sheet();
         }},
    };
    return sheets;
}

// What a signed-in account's pages open: a pending order's payment, a
// ticket's conversation and its close confirmation, a commission
// withdrawal, a new ticket.
inline const std::vector<PageSheet>& signedInPageSheets() {
    static const std::vector<PageSheet> sheets = {
        {"a pending order's payment", Page::orders,
         [](TessivWindow& window) -> QDialog* {
             auto* orders = qobject_cast<OrderHistoryScreen*>(window.currentPageWidget());
             QAbstractButton* pay = orders ? buttonShowing(orders, u"继续支付"_s) : nullptr;
             if (pay == nullptr) return nullptr;
             pay->click();
             return orders->sheet();
         }},
        {"a ticket's conversation", Page::support,
         [](TessivWindow& window) -> QDialog* {
             auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
             if (support == nullptr) return nullptr;
             SupportTicketRow* row =
                 firstOf<SupportTicketRow>(support, [](const SupportTicketRow* shown) { return shown->isVisible(); });
             if (row == nullptr) return nullptr;
             row->click();
             return support->sheetWidget();
         }},
        {"a ticket's close confirmation", Page::support,
         [](TessivWindow& window) -> QDialog* {
             auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
             if (support == nullptr) return nullptr;
             const auto rows = support->findChildren<SupportTicketRow*>();
             if (rows.isEmpty()) return nullptr;
             rows.first()->click();
             auto* detail = qobject_cast<SupportTicketDetailSheet*>(support->sheetWidget());
             if (detail == nullptr || !QTest::qWaitForWindowExposed(detail)) return nullptr;
             QAbstractButton* close = buttonShowing(detail, u"关闭工单"_s);
             if (close == nullptr) return nullptr;
             close->click();
             return detail->closeConfirmation();
         }},
        {"a commission withdrawal", Page::invite,
         [](TessivWindow& window) -> QDialog* {
             auto* invite = qobject_cast<InviteFriendsScreen*>(window.currentPageWidget());
             QAbstractButton* withdraw = invite ? buttonShowing(invite, u"佣金提现"_s) : nullptr;
             if (withdraw == nullptr) return nullptr;
             withdraw->click();
             return invite->sheet();
         }},
        {"a new ticket", Page::support,
         [](TessivWindow& window) -> QDialog* {
             auto* support = qobject_cast<SupportScreen*>(window.currentPageWidget());
             QAbstractButton* open = support ? buttonShowing(support, u"提交工单"_s) : nullptr;
             if (open == nullptr) return nullptr;
             open->click();
             return support->sheetWidget();
         }},
    };
    return sheets;
}

// The panel's announcements: `items`, a JSON list, of `total`.
inline QByteArray noticesRule(const QByteArray& items, int total) {
    return R"({"path":"user/notice/fetch","method":"GET","data":{"data":)" + items + R"(,"total":)" +
           QByteArray::number(total) + "}}";
}

// The account's one order, pending payment.
inline const QByteArray kPendingOrder =
    R"({"trade_no":"2026121700001","plan":{"name":"Standard"},"period":"month_price","total_amount":3800,)"
    R"("balance_amount":0,"status":0,"created_at":1765950000})";

// A sign-in by password, and the plan, plans and orders of the account it
// opens, as the store and the account page read them.
inline QList<QByteArray> planRules() {
    return {
        R"({"path":"passport/auth/login","method":"POST","data":{"auth_data":"token-1"}})",
        rule("user/getSubscribe",
             R"({"token":"ticket-1","plan_id":1,"plan":{"name":"Basic"},"expired_at":4102444800,)"
             R"("u":0,"d":0,"transfer_enable":107374182400})"),
        rule("user/plan/fetch", R"([{"id":1,"name":"Basic","month_price":1000,"transfer_enable":100}])"),
        rule("user/order/fetch", "[" + kPendingOrder + "]"),
    };
}

// An account with a pending order, a ticket with a message, invitation
// figures and commission settings, and one node; `extra` rules answer first.
inline QByteArray accountPagesScript(const QList<QByteArray>& extra = {}) {
    const QByteArray& order = kPendingOrder;
    const QByteArray ticket = R"({"id":42,"subject":"Slow nodes","status":0,"reply_status":1,"updated_at":1767625620)";
    QList<QByteArray> rules = extra;
    rules << QList<QByteArray>{
        rule("orders", "[" + order + "]"), rule("user/order/detail", order),
        rule("user/order/getPaymentMethod", R"([{"id":1,"name":"Alipay"},{"id":4,"name":"Card"}])"),
        R"({"path":"tickets","method":"GET","params":{"id":null},"data":[)" + ticket + "}]}",
        R"({"path":"tickets","method":"GET","params":{"id":42},"data":)" + ticket +
            R"(,"message":[{"id":1,"message":"Tokyo is slow.","is_me":1,"created_at":1767625000}]}})",
        R"({"path":"invites","method":"GET","data":{"codes":[],"stat":[3,150,1200,20,3500]}})",
        rule("user/comm/config", R"({"withdraw_methods":["Alipay","USDT"],"currency":"cny"})"),
        rule("user/invite/details", "[]"), profileRule(profileOf({u"Tokyo 1"_s}))};
    return scriptOf(rules);
}

}  // namespace tessiv::testing
