#include "HttpFields.h"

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

}  // namespace

bool HttpFields::parseField(QByteArrayView line, Field& field) {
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

bool HttpFields::read(QByteArrayView lines) {
    // No line at all: a head of its start line alone.
    for (qsizetype at = 0; !lines.isEmpty() && at < lines.size() + 2;) {
        qsizetype end = lines.indexOf("\r\n", at);
        if (end < 0) end = lines.size();
        Field field;
        if (!parseField(lines.sliced(at, end - at), field)) return false;
        list.append(std::move(field));
        at = end + 2;
    }
    for (const Field& field : list) {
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
                connectionOptions.append(option.toByteArray().toLower());
            }
        }
    }
    // Framed by codings or by a length, never by both.
    return codings.isEmpty() || contentLength < 0;
}

bool HttpFields::isHopByHop(const QByteArray& lowerName) const {
    // TE and Upgrade hold only with a Connection option naming them, and the
    // one sent on is "close".
    return lowerName == "connection" || lowerName == "keep-alive" || lowerName == "proxy-connection" ||
           lowerName == "proxy-authorization" || lowerName == "te" || lowerName == "upgrade" ||
           connectionOptions.contains(lowerName);
}

QByteArray HttpFields::forwarded(std::initializer_list<QByteArrayView> left) const {
    QByteArray lines;
    bool framed = false;
    for (const Field& field : list) {
        const QByteArray name = field.name.toLower();
        if (name == "content-length" || name == "transfer-encoding") {
            // Once, as read, where the sender first gave it; a Connection
            // option cannot take it away from a body that goes on as it came.
            if (!framed) {
                lines += contentLength >= 0 ? "Content-Length: " + QByteArray::number(contentLength)
                                            : "Transfer-Encoding: " + codings.join(", ");
                lines += "\r\n";
            }
            framed = true;
        } else if (!isHopByHop(name) &&
                   std::none_of(left.begin(), left.end(), [&](QByteArrayView other) { return other == name; })) {
            lines += field.name + ": " + field.value + "\r\n";
        }
    }
    return lines;
}

}  // namespace tessiv::core
