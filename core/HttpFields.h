#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <initializer_list>

namespace tessiv::core {

// The field lines of a head, a request's or an answer's, as this proxy reads
// them: strictly (RFC 9112), with the body's framing and the Connection
// options read once, so that what goes on is written from this reading.
class HttpFields {
public:
    struct Field {
        QByteArray name;   // as the sender spelt it
        QByteArray value;  // without the whitespace around it
    };

    // One field line "name: value" (without its CRLF), as a head or a
    // chunked body's trailer holds it; false when it is none.
    static bool parseField(QByteArrayView line, Field& field);

    // The field lines of `lines`, each but the last ended by CRLF, then the
    // framing and the Connection options; false when they cannot be read a
    // single way: a line that is no field, a length that is no number or two
    // that differ, a coding after chunked, or a length beside codings.
    bool read(QByteArrayView lines);

    // Meant for the next hop only: Connection, the fields it names,
    // Keep-Alive, TE and Upgrade (the connection that goes on is closed after
    // one exchange), and the two fields meant for this proxy,
    // Proxy-Connection and Proxy-Authorization. No other Proxy-* field is
    // defined as one hop's, so any other goes on.
    bool isHopByHop(const QByteArray& lowerName) const;

    // The fields in their order without the hop-by-hop ones and those named
    // in `left` (lower case), the framing once, as read, where the first of
    // its fields stood; each line ends with CRLF.
    QByteArray forwarded(std::initializer_list<QByteArrayView> left = {}) const;

    QList<Field> list;
    // The body's framing: its length (-1 when none is given), or its
    // transfer codings, lower case, chunked (when there) last. A coding this
    // proxy does not know goes on as it came: it never decodes a body, and
    // chunked last frames it.
    qint64 contentLength = -1;
    QByteArrayList codings;
    QByteArrayList connectionOptions;  // lower case
};

}  // namespace tessiv::core
