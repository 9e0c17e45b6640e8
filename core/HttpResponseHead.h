#pragma once

#include "HttpFields.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tessiv::core {

// An origin's answer head as this proxy reads it: as strictly as a
// request's, since a client reads what goes on to it. What goes on is
// written from this reading in this proxy's own version, without the
// origin's hop-by-hop fields.
class HttpResponseHead {
public:
    // The head up to its blank line, without the blank line's CRLF pair;
    // nothing when it is not one to read a single way.
    static std::optional<HttpResponseHead> parse(QByteArrayView head);

    int status = 0;
    QByteArray reason;
    QByteArray version;  // HTTP/1.0 to HTTP/1.9
    HttpFields fields;

    bool interim() const { return status < 200; }
    // The head for the client; a final one says "Connection: close".
    QByteArray forwarded() const;
};

}  // namespace tessiv::core
