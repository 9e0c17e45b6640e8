/*
 * Serves the fake payment pages and keeps the set of trade numbers confirmed so far. A request
 * must pass serves() before handle(), which cuts the prefix off without checking it. handle() logs
 * the visit, records a confirmation, then builds the page from the same set that isConfirmed()
 * reads.
 */
#include "PaymentPages.h"

#include <QUrlQuery>

namespace tessiv::testserver {

namespace {

const QByteArray kPrefix = "/pay/";

}  // namespace

bool PaymentPages::serves(const HttpRequest& request) {
    return request.method == "GET" && request.target.startsWith(kPrefix);
}

HttpResponse PaymentPages::handle(const HttpRequest& request) {
    const QByteArray target = request.target.mid(kPrefix.size());
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray encoded = queryStart < 0 ? target : target.left(queryStart);
    const QByteArray tradeNumber = QByteArray::fromPercentEncoding(encoded);
    // For "/pay/T%201?confirm=1", encoded is "T%201", tradeNumber is "T 1" and confirm is true.
    const QUrlQuery query(QString::fromUtf8(queryStart < 0 ? QByteArray() : target.mid(queryStart + 1)));
    const bool confirm = query.queryItemValue(QStringLiteral("confirm")) == QLatin1String("1");
    logLine(R"({"event":"pay","connection":)" + QByteArray::number(request.connection) + R"(,"trade_no":)" +
            quoted(tradeNumber) + R"(,"confirm":)" + (confirm ? "true" : "false") + "}");
    // Tests the still-encoded text: a literal slash gets 404, "%2F" does not. Refused visits are
    // already logged.
    if (encoded.isEmpty() || encoded.contains('/')) return HttpResponse{404, {}, "no such order\n"};

    if (confirm) m_confirmed.insert(tradeNumber);
    HttpResponse response;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8"));
    const QByteArray shown = escapedHtml(tradeNumber);
    // Read after the insert, so the confirming visit itself shows the paid page.
    response.body = isConfirmed(tradeNumber)
                        ? "<!doctype html><title>Paid</title><p>Order " + shown + " is paid.</p>\n"
                        : "<!doctype html><title>Pay</title><p>Order " + shown + "</p><p><a href=\"/pay/" + encoded +
                              "?confirm=1\">Pay now</a></p>\n";
    return response;
}

}  // namespace tessiv::testserver
