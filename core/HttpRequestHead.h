#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tessiv::core {

// A request's head as this proxy reads it: once, and strictly (RFC 9112).
// Whatever a server behind it could read another way (a folded line, a
// name with space before its colon, a bare CR or LF, a framing of its body
// that is not the one and only) is refused; what goes on to the origin is
// written from what was read, never copied from the bytes that came.
class HttpRequestHead {
public:
    struct Field {
        QByteArray name;   // as the client spelt it
        QByteArray value;  // without the whitespace around it
    };

    // The head up to its blank line, without the blank line's CRLF pair;
    // nothing when it is not one to read a single way.
    static std::optional<HttpRequestHead> parse(QByteArrayView head);
    // One field line "name: value" (without its CRLF), as a head or a
    // chunked body's trailer holds it; false when it is none.
    static bool parseField(QByteArrayView line, Field& field);

    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<Field> fields;
    // The body's framing: its length (-1 when none is given), or its
    // transfer codings, lower case, chunked last.
    qint64 contentLength = -1;
    QByteArrayList codings;

    // The head for the origin: `originTarget` as its target, `host` as its
    // Host field, the client's fields in their order without the hop-by-hop
    // ones (those its Connection field names included), the framing as read,
    // and "Connection: close".
    QByteArray forwarded(QByteArrayView originTarget, QByteArrayView host) const;

private:
    bool readFraming();
    bool isHopByHop(const QByteArray& lowerName) const;

    QByteArrayList m_connectionOptions;  // lower case
};

}  // namespace tessiv::core
