#include "HttpRequestHead.h"

#include "HttpGrammar.h"

#include <algorithm>

namespace tessiv::core {
namespace {

// The pieces of `text` between `separator`s, without the whitespace around
// them; empty ones are kept.
QList<QByteArrayView> piecesOf(QByteArrayView text, char separator) {
    QList<QByteArrayView> pieces;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(separator, start);
        if (end < 0) end = text.size();
        pieces.append(http::trimmed(text.sliced(start, end - start)));
        start = end + 1;
    }
    return pieces;
}

// A list's elements; empty ones are left out, as RFC 9110 (5.6.1) asks of a recipient.
QList<QByteArrayView> elementsOf(QByteArrayView value) {
    QList<QByteArrayView> elements = piecesOf(value, ',');
    elements.removeIf([](QByteArrayView element) { return element.isEmpty(); });
    return elements;
}

// A transfer coding, "name *( OWS ; OWS parameter = value )" with token
// values (no coding in use has a quoted one), spelt again in lower case
// without whitespace; false when it is not one.
bool readCoding(QByteArrayView element, QByteArray& name, QByteArray& spelt) {
    const QList<QByteArrayView> parts = piecesOf(element, ';');
    if (!http::isToken(parts.front())) return false;
    name = parts.front().toByteArray().toLower();
    spelt = name;
    for (const QByteArrayView parameter : parts.mid(1)) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0) return false;
        const QByteArrayView key = http::trimmed(parameter.first(equals));
        const QByteArrayView value = http::trimmed(parameter.sliced(equals + 1));
        if (!http::isToken(key) || !http::isToken(value)) return false;
        spelt += ';' + key.toByteArray().toLower() + '=' + value.toByteArray();
    }
    return true;
}

bool isVersion(QByteArrayView version) {
    return version.size() == 8 && version.startsWith("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

}  // namespace

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView head) {
    HttpRequestHead request;
    // Lines end with CRLF and nothing else: a CR or LF left inside one is a
    // bare one, which a server behind could take for a line's end.
    qsizetype end = head.indexOf("\r\n");
    if (end < 0) end = head.size();
    const QByteArrayView line = head.first(end);
    // "method SP target SP version", one space each.
    const qsizetype first = line.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0 || line.indexOf(' ', second + 1) >= 0) return {};
    request.method = line.first(first).toByteArray();
    request.target = line.sliced(first + 1, second - first - 1).toByteArray();
    request.version = line.sliced(second + 1).toByteArray();
    const bool targetIsText = std::all_of(request.target.cbegin(), request.target.cend(),
                                          [](char c) { return http::isFieldText(c) && !http::isWhitespace(c); });
    if (!http::isToken(request.method) || request.target.isEmpty() || !targetIsText || !isVersion(request.version)) {
        return {};
    }
    for (qsizetype at = end + 2; at < head.size() + 2;) {
        end = head.indexOf("\r\n", at);
        if (end < 0) end = head.size();
        Field field;
        if (!parseField(head.sliced(at, end - at), field)) return {};
        request.fields.append(std::move(field));
        at = end + 2;
    }
    if (!request.readFraming()) return {};
    return request;
}

bool HttpRequestHead::parseField(QByteArrayView line, Field& field) {
    // A line that starts with whitespace folds onto the one before, and a
    // name with whitespace before its colon is read apart from it by some:
    // neither name is a token.
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || !http::isToken(line.first(colon))) return false;
    const QByteArrayView value = line.sliced(colon + 1);
    if (!std::all_of(value.begin(), value.end(), http::isFieldText)) return false;
    field.name = line.first(colon).toByteArray();
    field.value = http::trimmed(value).toByteArray();
    return true;
}

bool HttpRequestHead::readFraming() {
    for (const Field& field : fields) {
        const QByteArray name = field.name.toLower();
        if (name == "content-length") {
            const QByteArray& value = field.value;
            const bool digits = !value.isEmpty() && value.size() <= 18 &&
                                std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
            // Two lengths that differ leave the body's end to a guess.
            if (!digits || (contentLength >= 0 && value.toLongLong() != contentLength)) return false;
            contentLength = value.toLongLong();
        } else if (name == "transfer-encoding") {
            // An empty list names no coding at all; whoever reads one in it frames the body otherwise.
            const QList<QByteArrayView> elements = elementsOf(field.value);
            if (elements.isEmpty()) return false;
            for (const QByteArrayView element : elements) {
                QByteArray coding;
                QByteArray spelt;
                // Chunked once, with nothing after it and nothing of its own.
                if (!readCoding(element, coding, spelt) || (!codings.isEmpty() && codings.last() == "chunked") ||
                    (coding == "chunked" && spelt != coding)) {
                    return false;
                }
                codings.append(spelt);
            }
        } else if (name == "connection") {
            for (const QByteArrayView option : elementsOf(field.value)) {
                if (!http::isToken(option)) return false;
                m_connectionOptions.append(option.toByteArray().toLower());
            }
        }
    }
    // A body is framed by chunks, its last coding, or by its length, never
    // by both; an HTTP/1.0 server knows no coding at all.
    return codings.isEmpty() || (codings.last() == "chunked" && contentLength < 0 && version != "HTTP/1.0");
}

bool HttpRequestHead::isHopByHop(const QByteArray& lowerName) const {
    // TE and Upgrade hold only with a Connection option naming them, and the
    // one sent on is "close".
    return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "proxy-connection" ||
           lowerName == "proxy-authorization" || lowerName == "te" || lowerName == "upgrade" ||
           m_connectionOptions.contains(lowerName);
}

QByteArray HttpRequestHead::forwarded(QByteArrayView originTarget, QByteArrayView host) const {
    QByteArray head =
        method + ' ' + originTarget.toByteArray() + ' ' + version + "\r\nHost: " + host.toByteArray() + "\r\n";
    bool framed = false;
    for (const Field& field : fields) {
        const QByteArray name = field.name.toLower();
        if (name == "content-length" || name == "transfer-encoding") {
            // Once, as read, where the client first gave it; a Connection
            // option cannot take it away from a body that goes on as it came.
            if (!framed) {
                head += contentLength >= 0 ? "Content-Length: " + QByteArray::number(contentLength)
                                           : "Transfer-Encoding: " + codings.join(", ");
                head += "\r\n";
            }
            framed = true;
        } else if (name != "host" && !isHopByHop(name)) {
            head += field.name + ": " + field.value + "\r\n";
        }
    }
    return head + "Connection: close\r\n\r\n";
}

}  // namespace tessiv::core
