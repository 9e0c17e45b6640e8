#pragma once

#include "HttpFields.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessiv::core {

// A request's head as this proxy reads it: once, and strictly (RFC 9112).
// Whatever a server behind it could read another way (a folded line, a
// name with space before its colon, a bare CR or LF, a framing of its body
// that is not the one and only) is refused; what goes on to the origin is
// written from what was read, never copied from the bytes that came.
class HttpRequestHead {
public:
    // The head up to its blank line, without the blank line's CRLF pair;
    // nothing when it is not one to read a single way.
    static std::optional<HttpRequestHead> parse(QByteArrayView head);

    QByteArray method;
    QByteArray target;   // visible ASCII only
    QByteArray version;  // HTTP/1.0 to HTTP/1.9
    HttpFields fields;
    // Max-Forwards of an OPTIONS or a TRACE, which this proxy counts down
    // (RFC 9110, 7.6.2); -1 without one, and for every other method.
    qint64 maxForwards = -1;

    // The head for the origin: `originTarget` as its target, `host` as its
    // Host field, the client's fields in their order without the hop-by-hop
    // ones, the framing as read, Max-Forwards one less, and
    // "Connection: close". It says HTTP/1.1, this proxy's own version, to a
    // request of a later 1.x; an HTTP/1.0 request stays one, so that its
    // answer comes in a framing its client knows.
    QByteArray forwarded(QByteArrayView originTarget, QByteArrayView host) const;
};

}  // namespace tessiv::core
