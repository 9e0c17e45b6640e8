#include "HttpRequestHead.h"

#include "HttpGrammar.h"

#include <algorithm>

namespace tessiv::core {
namespace {

bool isVersion(QByteArrayView version) {
    return version.size() == 8 && version.startsWith("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

bool isDigits(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView head) {
    HttpRequestHead request;
    // Lines end with CRLF and nothing else: a CR or LF left inside one is a
    // bare one, which a server behind could take for a line's end.
    const qsizetype end = head.indexOf("\r\n");
    const QByteArrayView line = end < 0 ? head : head.first(end);
    // "method SP target SP version", one space each.
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0) return {};
    request.method = line.first(first).toByteArray();
    request.target = line.sliced(first + 1, second - first - 1).toByteArray();
    request.version = line.sliced(second + 1).toByteArray();
    // A target is ASCII (RFC 9112, 3.2): a raw byte above it is spelt
    // differently by each server that takes it.
    const bool targetIsVisible =
        std::all_of(request.target.cbegin(), request.target.cend(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (!http::isToken(request.method) || request.target.isEmpty() || !targetIsVisible || !isVersion(request.version) ||
        !request.fields.read(end < 0 ? QByteArrayView() : head.sliced(end + 2))) {
        return {};
    }
    // A body is framed by chunks, its last coding; an HTTP/1.0 server knows
    // no coding at all.
    const QByteArrayList& codings = request.fields.codings;
    if (!codings.isEmpty() && (codings.last() != "chunked" || request.version == "HTTP/1.0")) return {};
    if (request.method == "OPTIONS" || request.method == "TRACE") {
        for (const HttpFields::Field& field : request.fields.list) {
            if (field.name.toLower() != "max-forwards") continue;
            // One count, in digits; a larger one than fits is as good as no limit.
            if (!isDigits(field.value) || request.maxForwards >= 0) return {};
            request.maxForwards = field.value.size() > 18 ? 999'999'999'999'999'999 : field.value.toLongLong();
        }
    }
    return request;
}

QByteArray HttpRequestHead::forwarded(QByteArrayView originTarget, QByteArrayView host) const {
    QByteArray head = method + ' ' + originTarget.toByteArray() + ' ' +
                      (version == "HTTP/1.0" ? version : QByteArrayLiteral("HTTP/1.1")) +
                      "\r\nHost: " + host.toByteArray() + "\r\n";
    if (maxForwards > 0) {
        head += "Max-Forwards: " + QByteArray::number(maxForwards - 1) + "\r\n" +
                fields.forwarded({"host", "max-forwards"});
    } else {
        head += fields.forwarded({"host"});
    }
    return head + "Connection: close\r\n\r\n";
}

}  // namespace tessiv::core
