/*
 * Answers the website's hand-off endpoint from scripted rules, falling back to a ticket derived
 * from the request's proof. Each call to handle() logs the request, takes one rule and builds the
 * response from it, so the order in which requests arrive decides which rule they get.
 */
#include "WebsiteRoutes.h"

#include "service/Base64URL.h"

#include <QCryptographicHash>

namespace tessiv::testserver {

namespace {

// Null when the script has no "website" or that has no "rules".
const JsonValue* websiteRules(const JsonValue& script) {
    const JsonValue* website = script.find("website");
    return website ? website->find("rules") : nullptr;
}

}  // namespace

WebsiteRoutes::WebsiteRoutes(const JsonValue& script) : m_rules(websiteRules(script)) {}

bool WebsiteRoutes::serves(const HttpRequest& request) {
    // The whole target must match, so a query string is not accepted; the method is not checked.
    return request.target == "/api/mobileHandoff";
}

// The same proof yields the same ticket, so a test can compute the expected value itself.
QByteArray WebsiteRoutes::ticketFor(const QByteArray& proof) {
    // 32 bytes in unpadded Base64URL: exactly 43 characters.
    return Base64URL::encode(QCryptographicHash::hash("ticket:" + proof, QCryptographicHash::Sha256));
}

HttpResponse WebsiteRoutes::handle(const HttpRequest& request) {
    // Stays empty if the body is not JSON; the request is still logged and answered.
    QByteArray proof;
    try {
        proof = textOf(JsonValue::parse(request.body).find("proof"));
    } catch (const std::exception&) {
    }
    logLine(R"({"event":"handoff","n":)" + QByteArray::number(++m_requests) + R"(,"connection":)" +
            QByteArray::number(request.connection) + R"(,"method":)" + quoted(request.method) +
            R"(,"content_type":)" + quoted(request.header("Content-Type")) + R"(,"accept":)" +
            quoted(request.header("Accept")) + R"(,"cookie":)" + quoted(request.header("Cookie")) +
            R"(,"body":)" + quoted(request.body) + "}");

    // Once the rules run out this is an empty object, and every setting below takes its default.
    const JsonValue scripted = m_rules.take();
    const auto number = [&scripted](std::string_view name, qint64 fallback) {
        const JsonValue* value = scripted.find(name);
        return value ? value->toInt64().value_or(fallback) : fallback;
    };

    HttpResponse response;
    response.status = static_cast<int>(number("status", 200));
    response.delayMs = static_cast<int>(number("delay_ms", 0));
    response.endless = scripted.find("endless") && scripted.find("endless")->toBool() == true;
    const QByteArray type = scripted.find("content_type") ? textOf(scripted.find("content_type")) : "application/json";
    response.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", type));
    response.headers.append(std::pair<QByteArray, QByteArray>("Set-Cookie", "handoff=1; Path=/; Secure"));
    if (scripted.find("location")) response.headers.append(std::pair<QByteArray, QByteArray>("Location", textOf(scripted.find("location"))));

    const QByteArray shape = textOf(scripted.find("shape"));
    // A scripted body wins over "ticket" and "body_size", but "shape" still applies.
    if (scripted.find("body")) {
        response.body = textOf(scripted.find("body"));
        applyShape(shape, response);
        return response;
    }
    const QByteArray ticket = scripted.find("ticket") ? textOf(scripted.find("ticket")) : ticketFor(proof);
    response.body = R"({"ticket":)" + quoted(ticket) + "}";
    // With a 43-character ticket the body is 56 bytes. A size of 100 gives 35 bytes of padding: 55
    // after the chop, plus 8, 35 and 2. Sizes up to 65 leave the body unpadded.
    if (const qint64 size = number("body_size", 0); size > response.body.size() + 9) {
        // {"ticket":"…","pad":"xxx"}: 9 bytes of frame around the padding.
        const qsizetype padding = size - response.body.size() - 9;
        response.body.chop(1);
        response.body += R"(,"pad":")" + QByteArray(padding, 'x') + "\"}";
    }
    applyShape(shape, response);
    return response;
}

}  // namespace tessiv::testserver
