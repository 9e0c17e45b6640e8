/*
 * Plays the server end of the encrypted gateway: it checks a POST, opens its payload, picks a
 * scripted answer and seals that answer for the way back. handle() goes from target and headers to
 * the exact body bytes, then the signature, and decrypts last; the first failed step ends in
 * reject() with an unsealed 400 that names it. The reply is signed for the request's path with a
 * fresh timestamp and nonce. The request counter and the rules' remaining uses live in the object,
 * so earlier requests can change later answers.
 */
#include "GatewayRoutes.h"

#include "service/Base64URL.h"
#include "service/EncryptedGateway.h"
#include "service/XChaCha20Poly1305.h"

#include <QDateTime>

namespace tessiv::testserver {

namespace {

const QList<QByteArray> kHeaderOrder = {"Content-Type", "Accept", "User-Agent", "X-Tessiv-Encrypted",
                                        "X-Tessiv-Timestamp", "X-Tessiv-Nonce", "X-Tessiv-Signature"};

// The seven gateway headers, each once and in this order among the others.
bool headersInOrder(const HttpRequest& request) {
    // Index of the gateway header that must come next. Content-Type, Host, Accept passes because
    // Host is skipped; a second Content-Type has index 0 and fails.
    qsizetype next = 0;
    for (const auto& [name, value] : request.headers) {
        // This comparison is case-sensitive, unlike HttpRequest::header(): "content-type" counts
        // as a foreign header here.
        const qsizetype index = kHeaderOrder.indexOf(name);
        if (index < 0) continue;
        if (index != next) return false;
        ++next;
    }
    // Catches headers missing at the end; a gap in the middle already fails at the next gateway
    // header.
    return next == kHeaderOrder.size();
}

// A rule's "params" object names parameters the request must carry with equal
// JSON values; a null value asks for the parameter to be absent.
bool parametersMatch(const JsonValue* wanted, const JsonValue& inner) {
    if (!wanted || !wanted->isObject()) return true;
    for (const auto& member : wanted->members()) {
        const JsonValue* sent = inner.find(member.name);
        // A wanted null tests whether the member exists at all; otherwise a missing member fails
        // just like a different value.
        if (member.value.isNull() ? sent != nullptr : (!sent || !(*sent == member.value))) return false;
    }
    return true;
}

}  // namespace

// The payment pages are not owned and must outlive this object; null switches the
// confirmed-payment answer off.
GatewayRoutes::GatewayRoutes(TessivCrypto crypto, QString basePath, JsonValue script, const PaymentPages* payments)
    : m_crypto(std::move(crypto)), m_basePath(std::move(basePath)), m_rules(script.find("rules")), m_payments(payments) {}

// Rejected requests share the counter with accepted ones, so "n" in the log runs through both.
HttpResponse GatewayRoutes::reject(const HttpRequest& request, const QByteArray& reason) {
    logLine(R"({"event":"request","n":)" + QByteArray::number(++m_requests) + R"(,"connection":)" +
            QByteArray::number(request.connection) + R"(,"target":)" + quoted(request.target) + R"(,"check":)" +
            quoted(reason) + "}");
    return HttpResponse{400, {}, R"({"error":)" + quoted(reason) + "}"};
}

HttpResponse GatewayRoutes::handle(const HttpRequest& request) {
    // Handled ahead of the gateway checks, so it needs no headers or signature and does not raise
    // the request counter.
    if (request.target == "/plain") {
        logLine(R"({"event":"plain","connection":)" + QByteArray::number(request.connection) + "}");
        return HttpResponse{200, {}, QByteArray(request.body.size(), 'p')};
    }
    const QByteArray prefix = m_basePath.toUtf8() + "/newapi/";
    if (request.method != "POST") return reject(request, "method");
    if (!request.target.startsWith(prefix)) return reject(request, "path");
    const QByteArray identifier = request.target.mid(prefix.size());
    // 64 Base64URL characters stand for 48 bytes without padding. A query string would count as
    // part of the identifier and fail here.
    if (identifier.size() != 64 || !Base64URL::decodeIfCanonical(identifier)) return reject(request, "identifier");
    // The base path is left out of what is signed: with base "/a", the target "/a/newapi/X" is
    // signed as "/newapi/X".
    const QString signedPath = "/newapi/" + QString::fromLatin1(identifier);
    if (!headersInOrder(request)) return reject(request, "header order");
    if (request.header("Content-Type") != "application/json" || request.header("Accept") != "application/json" ||
        request.header("X-Tessiv-Encrypted") != "1") {
        return reject(request, "header values");
    }

    // Views into the body: the canonical-body check fixes its shape.
    std::optional<JsonObjectView> outer;
    // Parsing can throw but the view is needed after the try block, hence the optional.
    try {
        outer.emplace(JsonObjectView::parse(request.body));
    } catch (const std::exception&) {
        return reject(request, "body not JSON");
    }
    // A missing or non-string member becomes an empty view instead of an error; the comparison
    // with the rebuilt envelope then decides.
    const auto textOfMember = [&outer](std::string_view name) {
        const JsonObjectView::Member* member = outer->find(name);
        return member && member->isString() ? QByteArrayView(member->text.data(), qsizetype(member->text.size()))
                                            : QByteArrayView();
    };
    const QByteArray ts = textOfMember("ts").toByteArray();
    const QByteArray nonce = textOfMember("nonce").toByteArray();
    const QByteArrayView payload = textOfMember("payload");
    // The envelope is rebuilt from the three values and compared byte for byte, so extra members,
    // other spacing or another order fail even when the JSON is valid.
    if (EncryptedGateway::canonicalEnvelope(ts, nonce, payload) != request.body) return reject(request, "canonical body");
    if (request.header("X-Tessiv-Timestamp") != ts || request.header("X-Tessiv-Nonce") != nonce) {
        return reject(request, "header mismatch");
    }
    // The signature takes in method, path, timestamp, nonce and body, and is checked before
    // anything is decrypted.
    if (!m_crypto.verifySignature(QString::fromLatin1(request.header("X-Tessiv-Signature")), "POST", signedPath,
                                  QString::fromLatin1(ts), QString::fromLatin1(nonce), request.body)) {
        return reject(request, "signature");
    }
    JsonValue inner;
    try {
        // The binding ties the payload to this path, timestamp and nonce. A failure to decrypt and
        // a plaintext that is not JSON both end as "payload".
        inner = JsonValue::parse(m_crypto.decrypt(payload, EncryptedGateway::binding(signedPath, ts, nonce)));
    } catch (const std::exception&) {
        return reject(request, "payload");
    }

    const QString path = QString::fromUtf8(textOf(inner.find("_path")));
    const QString method = QString::fromUtf8(textOf(inner.find("_method")));
    logLine(R"({"event":"request","n":)" + QByteArray::number(++m_requests) + R"(,"connection":)" +
            QByteArray::number(request.connection) + R"(,"check":"ok","target":)" + quoted(request.target) +
            R"(,"ts":)" + quoted(ts) + R"(,"nonce":)" + quoted(nonce) + R"(,"user_agent":)" +
            quoted(request.header("User-Agent")) + R"(,"body_size":)" + QByteArray::number(request.body.size()) +
            R"(,"inner":)" + QByteArray::fromStdString(inner.serialized()) + "}");

    // A confirmed trade number bypasses the rules, so no rule's "times" is used up by it.
    const bool paid = m_payments && path == QLatin1String("user/order/check") &&
                      m_payments->isConfirmed(textOf(inner.find("trade_no")));
    const JsonValue scripted = paid ? JsonValue::parse(QByteArray(R"({"data":3})"))
                                    : m_rules.take([&path, &method, &inner](const JsonValue& rule) {
                                          // A rule without "path" or "method" accepts any value
                                          // for it, so broad rules belong after specific ones.
                                          const JsonValue* rulePath = rule.find("path");
                                          const JsonValue* ruleMethod = rule.find("method");
                                          return (!rulePath || rulePath->toQString() == path) &&
                                                 (!ruleMethod || ruleMethod->toQString() == method) &&
                                                 parametersMatch(rule.find("params"), inner);
                                      });
    const auto flag = [&scripted](std::string_view name) { return scripted.find(name) && scripted.find(name)->toBool() == true; };
    HttpResponse response;
    // A missing or non-integer status falls back to 200.
    response.status = scripted.find("status") ? static_cast<int>(scripted.find("status")->toInt64().value_or(200)) : 200;
    if (const JsonValue* delay = scripted.find("delay_ms")) response.delayMs = static_cast<int>(delay->toInt64().value_or(0));
    if (const QByteArray hold = textOf(scripted.find("hold")); !hold.isEmpty()) {
        // Only a plain name: the release file lies in the hold folder.
        const QString name = QString::fromUtf8(hold);
        // A refused name leaves heldUntil empty, and the reply goes out without waiting for a
        // file.
        if (!name.contains(u'/') && name != u"." && name != u"..") {
            response.heldUntil = holdFolder() + u'/' + name;
            logLine(R"({"event":"held","n":)" + QByteArray::number(m_requests) + R"(,"hold":)" + quoted(hold) + "}");
        }
    }
    response.drop = flag("drop");
    response.endless = flag("endless");
    response.endlessHeaders = flag("endless_headers");
    response.chunked = flag("chunked");
    response.interim = flag("interim");
    response.closeAfter = flag("close_after");
    if (const JsonValue* length = scripted.find("content_length")) response.contentLength = length->toInt64();
    // Only the Location header is added; the rule must set a redirect status such as 302 itself.
    if (flag("redirect")) response.headers.append(std::pair<QByteArray, QByteArray>("Location", "https://127.0.0.1:1/elsewhere"));
    const QByteArray shape = textOf(scripted.find("shape"));
    // A raw body goes out neither sealed nor signed, and "ok", "data" and "code" are ignored.
    if (const JsonValue* raw = scripted.find("raw_body")) {
        response.body = QByteArray::fromStdString(std::string(raw->stringView().value_or("")));
        // Shapes are applied once the body is set, because "half-stall" derives its length from
        // it: a 100-byte body announces 200.
        applyShape(shape, response);
        return response;
    }

    QByteArray reply;
    // Only an explicit false gives an error reply; a missing "ok" counts as true.
    const bool ok = !scripted.find("ok") || scripted.find("ok")->toBool() != false;
    if (ok) {
        // Without scripted data the reply echoes the call.
        const JsonValue* data = scripted.find("data");
        reply = R"({"ok":true,"data":)" +
                (data ? QByteArray::fromStdString(data->serialized()) : QByteArray::fromStdString(inner.serialized())) +
                "}";
        if (flag("no_data")) reply = R"({"ok":true})";
    } else {
        reply = R"({"ok":false)";
        if (const JsonValue* code = scripted.find("code")) reply += R"(,"code":)" + QByteArray::fromStdString(code->serialized());
        if (const JsonValue* message = scripted.find("message")) {
            reply += R"(,"message":)" + QByteArray::fromStdString(message->serialized());
        }
        reply += "}";
    }
    const QByteArray replyTs = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray replyNonce = EncryptedGateway::randomIdentifier(16);
    // Only the encryption gets the other path. The signature below still uses signedPath, so the
    // reply passes a signature check and then fails to open.
    const QString boundPath = flag("wrong_binding") ? QStringLiteral("/newapi/another") : signedPath;
    // Sealed without the request side's 2 MiB limit: replies may carry 4 MiB.
    const QString replyBinding = EncryptedGateway::binding(boundPath, replyTs, replyNonce);
    // XChaCha20 takes a 24-byte nonce; the same one goes into the envelope, since the receiver
    // needs it to decrypt.
    const QByteArray nonce24 = TessivCrypto::randomBytes(24);
    const QByteArray sealed = TessivCrypto::assembleEnvelope(
        nonce24, replyBinding, XChaCha20Poly1305::seal(m_crypto.key(), nonce24, replyBinding.toUtf8(), reply));
    QString signature = m_crypto.signatureOfDigest("POST", signedPath, QString::fromLatin1(replyTs),
                                                   QString::fromLatin1(replyNonce),
                                                   EncryptedGateway::canonicalEnvelopeDigest(replyTs, replyNonce, sealed));
    // The first character always changes while the length stays: '0' becomes '1', and anything
    // else, such as '7', becomes '0'.
    if (flag("bad_signature")) signature[0] = signature[0] == u'0' ? u'1' : u'0';
    response.body = R"({"v":1,"ts":")" + replyTs + R"(","nonce":")" + replyNonce + R"(","payload":")" + sealed +
                    R"(","sig":")" + signature.toLatin1() + "\"}";
    applyShape(shape, response);
    return response;
}

}  // namespace tessiv::testserver
