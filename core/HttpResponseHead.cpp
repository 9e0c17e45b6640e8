#include "HttpResponseHead.h"

#include "HttpGrammar.h"

#include <algorithm>

namespace tessiv::core {

std::optional<HttpResponseHead> HttpResponseHead::parse(QByteArrayView head) {
    // Lines end with CRLF and nothing else, and hold no control byte.
    for (qsizetype i = 0; i < head.size(); ++i) {
        const char c = head[i];
        const bool crlf =
            (c == '\r' && i + 1 < head.size() && head[i + 1] == '\n') || (c == '\n' && i > 0 && head[i - 1] == '\r');
        if (!crlf && !http::isFieldText(c)) return {};
    }
    HttpResponseHead response;
    const qsizetype end = head.indexOf("\r\n");
    const QByteArrayView line = end < 0 ? head : head.first(end);
    // "HTTP/1.x SP 3DIGIT SP reason"; a missing SP before an empty reason
    // cannot be read two ways.
    const auto digit = [&](qsizetype i) { return line[i] >= '0' && line[i] <= '9'; };
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !digit(7) || line[8] != ' ' || !digit(9) || !digit(10) ||
        !digit(11) || (line.size() > 12 && line[12] != ' ')) {
        return {};
    }
    response.version = line.first(8).toByteArray();
    response.status = line.sliced(9, 3).toInt();
    response.reason = line.size() > 13 ? line.sliced(13).toByteArray() : QByteArray();
    if (response.status < 100 || !response.fields.read(end < 0 ? QByteArrayView() : head.sliced(end + 2))) return {};
    // Codings came with HTTP/1.1: an HTTP/1.0 answer that names one is
    // framed two ways (RFC 9112, 6.1).
    if (!response.fields.codings.isEmpty() && response.version == "HTTP/1.0") return {};
    return response;
}

QByteArray HttpResponseHead::forwarded() const {
    const QByteArray line = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    return line + fields.forwarded() + (interim() ? "\r\n" : "Connection: close\r\n\r\n");
}

}  // namespace tessiv::core
