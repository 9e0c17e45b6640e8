/*
 * Answers GET requests under /chat/ with small HTML pages and keeps no state between requests. A
 * caller asks serves() first, because handle() does not look at the method itself. handle() logs
 * the visit and then decides by path and "status": frame page, 404, error page or the page of
 * links. The link page's iframe points back to /chat/frame, so loading it in a browser normally
 * brings a second request here.
 */
#include "ChatPages.h"

#include <QUrl>
#include <QUrlQuery>

namespace tessiv::testserver {

namespace {

// With no-store a browser fetches the page again on each load, so repeated visits reach handle()
// and the log.
HttpResponse html(int status, const QByteArray& body) {
    HttpResponse response;
    response.status = status;
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html; charset=utf-8"));
    response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
    response.body = body;
    return response;
}

// The href is escaped because it can contain the client's Host header; id and extra go in
// unchanged, so pass only literals for them.
QByteArray anchor(const QByteArray& id, const QByteArray& href, const QByteArray& extra = {}) {
    return "<a id=\"" + id + "\" href=\"" + escapedHtml(href) + "\"" + extra + ">" + id + "</a>\n";
}

}  // namespace

bool ChatPages::serves(const HttpRequest& request) {
    return request.method == "GET" && request.target.startsWith("/chat/");
}

HttpResponse ChatPages::handle(const HttpRequest& request) {
    logLine(R"({"event":"chat","connection":)" + QByteArray::number(request.connection) + R"(,"target":)" +
            quoted(request.target) + "}");
    // The target is only path and query; the fixed scheme and host just make it a full URL that
    // QUrl can split.
    const QUrl target(QString::fromUtf8("https://host" + request.target));
    const QUrlQuery query(target);
    // The default covers a missing item only: "?status=abc" reads as 0 and takes the error branch
    // below.
    const int status = query.hasQueryItem(QStringLiteral("status"))
                           ? query.queryItemValue(QStringLiteral("status")).toInt()
                           : 200;
    if (target.path() == u"/chat/frame") {
        return html(status, "<!doctype html><title>frame</title><p>frame " + QByteArray::number(status) + "</p>\n");
    }
    // path() leaves out the query, so "/chat/embed/?website_id=next" matches, while "/chat/embed"
    // without the final slash does not.
    if (!target.path().startsWith(u"/chat/embed/")) return html(404, "<!doctype html><p>no such page</p>\n");
    if (status != 200) {
        return html(status, "<!doctype html><title>error</title><p>status " + QByteArray::number(status) + "</p>\n");
    }
    // The host the browser asked for, without its port, and the port.
    const QByteArray authority = request.header("Host");
    const qsizetype colon = authority.lastIndexOf(':');
    const QByteArray host = colon < 0 ? authority : authority.left(colon);
    // The port keeps its colon so it can be appended as it is: "localhost:8443" gives "localhost"
    // and ":8443".
    const QByteArray port = colon < 0 ? QByteArray() : authority.mid(colon);
    const QByteArray frameStatus = query.hasQueryItem(QStringLiteral("frame"))
                                       ? query.queryItemValue(QStringLiteral("frame")).toUtf8()
                                       : QByteArray("200");
    QByteArray body =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>chat</title><style>"
        "body{margin:0;font:14px sans-serif} a{display:block;height:28px;line-height:28px;padding:0 8px}"
        "iframe{width:200px;height:40px;border:0}</style></head><body>\n";
    body += anchor("same", "/chat/embed/?website_id=next");
    body += anchor("other", "https://elsewhere.test/page");
    body += anchor("subdomain", "https://x." + host + port + "/chat/embed/");
    body += anchor("lookalike", "https://" + host + ".evil.test" + port + "/chat/embed/");
    body += anchor("plain", "http://" + host + port + "/chat/embed/");
    body += anchor("mail", "mailto:help@example.test");
    body += anchor("phone", "tel:+15550100");
    body += anchor("script", "javascript:void(0)");
    body += anchor("data", "data:text/html,hello");
    body += anchor("file", "file:///etc/hostname");
    body += anchor("blank", "https://elsewhere.test/window", " target=\"_blank\"");
    body += "<iframe id=\"frame\" src=\"/chat/frame?status=" + escapedHtml(frameStatus) + "\"></iframe>\n";
    if (query.hasQueryItem(QStringLiteral("redirect"))) {
        const QByteArray to = query.queryItemValue(QStringLiteral("redirect"), QUrl::FullyDecoded).toUtf8();
        body += "<script>addEventListener('load',function(){setTimeout(function(){location='" + escapedHtml(to) +
                "';document.title='moved';},50);});</script>\n";
    }
    body += "</body></html>\n";
    return html(200, body);
}

}  // namespace tessiv::testserver
