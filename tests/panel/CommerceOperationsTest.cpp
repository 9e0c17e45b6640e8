/*
 * Drives the store and announcement operations through a PanelClient against a scripted gateway,
 * then looks at both ends: the result or failure each call gives, and the payloads the gateway
 * recorded. Answers scripted for the same path are used up in script order, so the calls in a test
 * must follow the order of its script. Several tests also prove that a refused call sends nothing,
 * by finding the payload list empty. Each test builds its own fixture, client and session.
 */
#include "OperationTesting.h"
#include "PanelFixture.h"
#include "PanelTestSupport.h"

#include "panel/PanelStoreOperations.h"
#include "service/PanelError.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tessiv;
using namespace tessiv::testing;
using Members = std::map<std::string, std::string>;

// Ten operations run once each, and the recorded payloads are then compared by position. A call
// that is added or moved needs the same change in the expected list.
TEST(commerce, RequestsCarryTheDocumentedJsonTypes) {
    PanelFixture fixture(gatewayScript({
        answer("user/notice/fetch", "GET", "[]"),
        answer("user/plan/fetch", "GET", "[]"),
        answer("user/order/fetch", "GET", "[]"),
        answer("orders", "GET", "[]"),
        answer("user/order/save", "POST", R"("T-100")"),
        answer("user/order/detail", "GET", R"({"trade_no":"T-100","total_amount":1500,"status":0})"),
        answer("user/order/getPaymentMethod", "GET", R"([{"id":4,"name":"Card","handling_fee_percent":"2.5"}])"),
        answer("user/order/checkout", "POST", R"({"type":-1,"data":true})"),
        answer("user/order/cancel", "POST", "true"),
        answer("user/order/check", "GET", "3"),
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    PanelPlan plan;
    plan.id = 12;
    // A price of 0 still counts as on sale, so the order for this period is accepted and sent.
    plan.prices = {{PanelPeriod::month, 0}};

    // Page 0 is raised to the first page, which is why the expected request asks for "1".
    EXPECT_TRUE(run(announcements(client, session, 0)).items.isEmpty());
    EXPECT_TRUE(run(plans(client, session)).isEmpty());
    EXPECT_TRUE(run(pendingOrders(client, session)).isEmpty());
    EXPECT_TRUE(run(orderHistory(client, session)).isEmpty());
    EXPECT_EQ(run(createOrder(client, plan, PanelPeriod::month, session)), QStringLiteral("T-100"));
    EXPECT_EQ(run(orderDetails(client, QStringLiteral("T-100"), session)).amountDue, 1500);
    const auto methods = run(paymentMethods(client, session));
    ASSERT_EQ(methods.size(), 1);
    // Type -1 with data true means that nothing is left to pay. The id of the chosen method
    // travels as the number 4.
    EXPECT_EQ(run(checkout(client, QStringLiteral("T-100"), methods[0], session)), PanelCheckout::paid());
    run(cancelOrder(client, QStringLiteral("T-100"), session));
    EXPECT_EQ(run(orderStatus(client, QStringLiteral("T-100"), session)), PanelOrderStatus::completed());

    // The values are serialized JSON, so quotes are part of them. Page, page size and status go
    // out as text, while plan_id and method go out as bare numbers; comparing plain strings would
    // miss that difference.
    const std::vector<Members> expected = {
        {{"_path", R"("user/notice/fetch")"}, {"_method", R"("GET")"}, {"current", R"("1")"}, {"pageSize", R"("5")"}},
        {{"_path", R"("user/plan/fetch")"}, {"_method", R"("GET")"}},
        {{"_path", R"("user/order/fetch")"}, {"_method", R"("GET")"}, {"status", R"("0")"}},
        {{"_path", R"("orders")"}, {"_method", R"("GET")"}},
        {{"_path", R"("user/order/save")"}, {"_method", R"("POST")"}, {"plan_id", "12"}, {"period", R"("month_price")"}},
        {{"_path", R"("user/order/detail")"}, {"_method", R"("GET")"}, {"trade_no", R"("T-100")"}},
        {{"_path", R"("user/order/getPaymentMethod")"}, {"_method", R"("GET")"}},
        {{"_path", R"("user/order/checkout")"}, {"_method", R"("POST")"}, {"trade_no", R"("T-100")"}, {"method", "4"}},
        {{"_path", R"("user/order/cancel")"}, {"_method", R"("POST")"}, {"trade_no", R"("T-100")"}},
        {{"_path", R"("user/order/check")"}, {"_method", R"("GET")"}, {"trade_no", R"("T-100")"}},
    };
    const auto sent = fixture.payloads();
    // The loop indexes sent by the length of expected, so a differing count must end the test
    // first.
    ASSERT_EQ(sent.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].at("_path"));
        EXPECT_EQ(sentMembers(sent[static_cast<qsizetype>(i)]), expected[i]);
        // The expected maps hold no auth_data, so the token is checked separately for each
        // request.
        EXPECT_EQ(sent[static_cast<qsizetype>(i)].find("auth_data")->serialized(), R"("token-1")");
    }
}

// The save answer is scripted although it should stay unused: an order that slipped through would
// get a normal reply and show up as a payload.
TEST(commerce, OrderForAnUnpricedPeriodSendsNothing) {
    PanelFixture fixture(gatewayScript({answer("user/order/save", "POST", R"("T-1")")}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    PanelPlan plan;
    plan.id = 3;
    // Only the year is priced, so an order for a month has no price to go by.
    plan.prices = {{PanelPeriod::year, 15000}};
    // Refused before the token rule: even a session of another origin gets the period text.
    AccountSession foreign = sessionFor(fixture);
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    for (const AccountSession& session : {sessionFor(fixture), foreign}) {
        EXPECT_EQ(rejectionOf(failureOf(createOrder(client, plan, PanelPeriod::month, session))),
                  QStringLiteral("该套餐不支持所选周期。"));
    }
    // With a priced period the same foreign session gets as far as the session check, which shows
    // that the period is checked first.
    EXPECT_EQ(panelErrorOf(failureOf(createOrder(client, plan, PanelPeriod::year, foreign))),
              PanelError::Kind::signInRequired);
    EXPECT_TRUE(fixture.payloads().isEmpty());
}

TEST(commerce, OperationRepliesMapToResults) {
    // Entries with "times":1 for the same path answer successive calls. The first cancel therefore
    // gets false and the second "yes", and the three checkouts get their replies in the order
    // listed.
    PanelFixture fixture(gatewayScript({
        answer("user/order/save", "POST", R"("")"),
        R"({"path":"user/order/cancel","method":"POST","times":1,"data":false})",
        R"({"path":"user/order/cancel","method":"POST","times":1,"data":"yes"})",
        R"({"path":"user/order/checkout","method":"POST","times":1,"data":{"type":1,"data":"/pay/9"}})",
        R"({"path":"user/order/checkout","method":"POST","times":1,"data":{"type":0,"data":"/pay/9"}})",
        R"({"path":"user/order/checkout","method":"POST","times":1,"data":null})",
        R"({"path":"user/order/check","method":"GET","times":1,"data":{"data":"7"}})",
        R"({"path":"user/order/check","method":"GET","times":1,"data":""})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    PanelPlan plan;
    plan.id = 1;
    plan.prices = {{PanelPeriod::oneTime, 100}};
    // An empty order number is not accepted as a created order, although it is valid JSON text.
    EXPECT_EQ(panelErrorOf(failureOf(createOrder(client, plan, PanelPeriod::oneTime, session))),
              PanelError::Kind::invalidResponse);
    // A plain false is the panel declining, reported as a rejection with its own message. The
    // "yes" in the next call is not a boolean, so that reply counts as invalid instead.
    EXPECT_EQ(rejectionOf(failureOf(cancelOrder(client, QStringLiteral("T"), session))),
              QStringLiteral("订单取消失败，请稍后重试。"));
    EXPECT_EQ(panelErrorOf(failureOf(cancelOrder(client, QStringLiteral("T"), session))),
              PanelError::Kind::invalidResponse);

    // The relative "/pay/9" is resolved against the website address, not the address of the
    // gateway fixture.
    EXPECT_EQ(run(checkout(client, QStringLiteral("T"), std::nullopt, session)),
              PanelCheckout::redirect(QUrl(QStringLiteral("https://www.example.test/pay/9"))));
    // Type 0 does not resolve relative links, so the same "/pay/9" is unsupported here. The next
    // call gets null data and ends the same way.
    EXPECT_EQ(panelErrorOf(failureOf(checkout(client, QStringLiteral("T"), std::nullopt, session))),
              PanelError::Kind::unsupportedCheckout);
    EXPECT_EQ(panelErrorOf(failureOf(checkout(client, QStringLiteral("T"), std::nullopt, session))),
              PanelError::Kind::unsupportedCheckout);
    // The status is unwrapped from the data member and read from text. A number without a known
    // meaning is kept as unknown(7) rather than failing, but empty text is refused.
    EXPECT_EQ(run(orderStatus(client, QStringLiteral("T"), session)), PanelOrderStatus::unknown(7));
    EXPECT_EQ(panelErrorOf(failureOf(orderStatus(client, QStringLiteral("T"), session))),
              PanelError::Kind::invalidResponse);

    // A checkout without a method sends the order number alone.
    const auto sent = fixture.payloads();
    const auto isCheckout = [](const JsonValue& p) { return p.find("_path")->serialized() == R"("user/order/checkout")"; };
    // The order and cancel requests come earlier in the list, so the payload is searched by path.
    // This finds the first of three checkouts, all of them made without a method.
    const auto checkoutPayload = std::find_if(sent.begin(), sent.end(), isCheckout);
    ASSERT_NE(checkoutPayload, sent.end());
    EXPECT_EQ(sentMembers(*checkoutPayload),
              (Members{{"_path", R"("user/order/checkout")"}, {"_method", R"("POST")"}, {"trade_no", R"("T")"}}));
}

// Walks through four replies: a bare full page, a page with a total, a last page, and a reply
// without a list.
TEST(announce, PagesAreAskedForAndCounted) {
    // Five items make a full page, matching the page size of "5" that the operations send.
    const std::string five = R"([{"id":1,"title":"a"},{"id":2,"title":"b"},{"id":3,"title":"c"},{"id":4,"title":"d"},{"id":5,"title":"e"}])";
    PanelFixture fixture(gatewayScript({
        R"({"path":"user/notice/fetch","method":"GET","times":1,"data":)" + five + "}",
        R"({"path":"user/notice/fetch","method":"GET","times":1,"data":{"data":)" + five + R"(,"total":"12"}})",
        R"({"path":"user/notice/fetch","method":"GET","times":1,"data":{"data":[{"id":11,"title":"k"}],"total":12}})",
        R"({"path":"user/notice/fetch","method":"GET","times":1,"data":{"total":12}})",
    }));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    const AccountSession session = sessionFor(fixture);
    // Page -3 is asked for as page 1. The bare list carries no total, so having a full page of
    // five is what suggests there is more.
    EXPECT_TRUE(run(announcements(client, session, -3)).hasMore);
    // Two pages of five cover 10 of the 12 announcements, so a third page remains. The total
    // arrives as text here.
    const auto second = run(announcements(client, session, 2));
    EXPECT_EQ(second.items.size(), 5);
    EXPECT_TRUE(second.hasMore);
    EXPECT_FALSE(run(announcements(client, session, 3)).hasMore);
    // A total without a data list is an invalid reply, not an empty page. The request was still
    // sent, so "4" appears among the pages below.
    EXPECT_EQ(panelErrorOf(failureOf(announcements(client, session, 4))), PanelError::Kind::invalidResponse);
    QStringList pages;
    for (const auto& payload : fixture.payloads()) pages << QString::fromStdString(payload.find("current")->serialized());
    EXPECT_EQ(pages, QStringList({R"("1")", R"("2")", R"("3")", R"("4")"}));
}

// The script is empty because no request should reach the gateway. One session belongs to another
// origin, the other has the right origin but no token, and both have to be refused as
// signInRequired.
TEST(commerce, SessionOfAnotherOriginSendsNothing) {
    PanelFixture fixture(gatewayScript({}));
    ASSERT_EQ(fixture.failure(), QString());
    const PanelClient client = clientOf(fixture);
    AccountSession foreign = sessionFor(fixture);
    foreign.panelURL = QUrl(QStringLiteral("https://other.example.test"));
    AccountSession empty = sessionFor(fixture);
    empty.authorization.clear();
    for (const AccountSession& session : {foreign, empty}) {
        EXPECT_EQ(panelErrorOf(failureOf(announcements(client, session, 1))), PanelError::Kind::signInRequired);
        EXPECT_EQ(panelErrorOf(failureOf(checkout(client, QStringLiteral("T"), std::nullopt, session))),
                  PanelError::Kind::signInRequired);
        EXPECT_EQ(panelErrorOf(failureOf(orderStatus(client, QStringLiteral("T"), session))),
                  PanelError::Kind::signInRequired);
        EXPECT_EQ(panelErrorOf(failureOf(websiteLoginProof(client, session))), PanelError::Kind::signInRequired);
    }
    // Four operations with two sessions make eight calls, and none of them may leave a payload.
    EXPECT_TRUE(fixture.payloads().isEmpty());
}
