#include "HttpBody.h"

#include "HttpGrammar.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tessiv::core {
namespace {

// A chunk-size line with its extensions, or a trailer field.
constexpr qsizetype kMaxLine = 8 * 1024;
// The whole trailer section, bounded as a request's head is.
constexpr qsizetype kMaxTrailer = 16 * 1024;

// Fields that must be known before the content (RFC 9110, 6.5.1): its
// framing, where it goes and who sends it. In a trailer they are either a
// fault or a second reading of the head.
bool mayNotTrail(const QByteArray& lowerName) {
    return lowerName == "content-length" || lowerName == "transfer-encoding" || lowerName == "host" ||
           lowerName == "authorization";
}

}  // namespace

HttpBody HttpBody::fixed(qint64 length) {
    HttpBody body;
    body.m_state = length > 0 ? State::Fixed : State::Complete;
    body.m_left = length;
    return body;
}

HttpBody HttpBody::chunked(const HttpFields& head, bool strict) {
    HttpBody body;
    body.m_state = State::ChunkSize;
    body.m_hasTrailer = true;
    body.m_strict = strict;
    body.m_hopByHop.connectionOptions = head.connectionOptions;
    return body;
}

HttpBody HttpBody::untilEnd() {
    HttpBody body;
    body.m_state = State::Unbounded;
    return body;
}

qsizetype HttpBody::take(QByteArrayView bytes) {
    qsizetype at = 0;
    qsizetype passed = 0;  // bytes that go on as they came
    while (at < bytes.size()) {
        switch (m_state) {
        case State::Complete:
        case State::Malformed: return passed;
        case State::Unbounded: return bytes.size();
        case State::Fixed:
        case State::ChunkData: {
            const qsizetype count = qsizetype(std::min<qint64>(m_left, bytes.size() - at));
            at += count;
            passed = at;
            skip(count);
            break;
        }
        case State::ChunkSize:
        case State::ChunkEnd:
        case State::Trailer: {
            // A line found unreadable is not the message's: none of it
            // that is still here goes on. Trailer lines go on only as
            // takeTrailer() writes them again.
            const bool trailer = m_state == State::Trailer;
            const qsizetype start = at;
            const qsizetype newline = bytes.sliced(at).indexOf('\n');
            const qsizetype end = newline < 0 ? bytes.size() : at + newline;
            m_line += bytes.sliced(at, end - at);
            at = newline < 0 ? end : end + 1;
            if (trailer) m_trailerRead += at - start;
            if (m_line.size() > kMaxLine || m_trailerRead > kMaxTrailer) m_state = State::Malformed;
            if (newline >= 0 && !malformed()) endLine();
            if (malformed()) return passed;
            if (!trailer) passed = at;
            break;
        }
        }
    }
    return passed;
}

qint64 HttpBody::opaque() const {
    switch (m_state) {
    case State::Fixed:
    case State::ChunkData: return m_left;
    case State::Unbounded: return std::numeric_limits<qint64>::max();
    default: return 0;
    }
}

void HttpBody::skip(qint64 count) {
    if (m_state != State::Fixed && m_state != State::ChunkData) return;
    m_left -= count;
    if (m_left == 0) m_state = m_state == State::Fixed ? State::Complete : State::ChunkEnd;
}

QByteArray HttpBody::takeTrailer() {
    if (!complete() || !std::exchange(m_hasTrailer, false)) return {};
    return std::exchange(m_trailer, QByteArray()) + "\r\n";
}

void HttpBody::endLine() {
    QByteArray line = std::exchange(m_line, QByteArray());
    // A framing line ends with CRLF, as a head's do: a bare CR or LF is one
    // that a server behind could read as a line's end or as none.
    if (!line.endsWith('\r') || line.indexOf('\r') != line.size() - 1) {
        m_state = State::Malformed;
        return;
    }
    line.chop(1);
    switch (m_state) {
    case State::ChunkSize: {
        // The size in hex right at the start, then its extensions.
        qsizetype digits = 0;
        const auto hex = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        };
        while (digits < line.size() && hex(line[digits])) ++digits;
        if (digits == 0 || digits > 15 || !chunkExtensions(QByteArrayView(line).sliced(digits))) {
            m_state = State::Malformed;
            return;
        }
        m_left = line.left(digits).toLongLong(nullptr, 16);
        m_state = m_left == 0 ? State::Trailer : State::ChunkData;
        return;
    }
    case State::ChunkEnd:
        m_state = line.isEmpty() ? State::ChunkSize : State::Malformed;
        return;
    case State::Trailer:
        if (line.isEmpty()) {
            m_state = State::Complete;
        } else {
            readTrailerField(line);
        }
        return;
    default: return;
    }
}

void HttpBody::readTrailerField(QByteArrayView line) {
    HttpFields::Field field;
    if (!HttpFields::parseField(line, field)) {
        m_state = State::Malformed;
        return;
    }
    // Read like the head: what is meant for this proxy or for one hop goes
    // no further, here as there.
    const QByteArray name = field.name.toLower();
    if (m_hopByHop.isHopByHop(name)) return;
    if (mayNotTrail(name)) {
        if (m_strict) m_state = State::Malformed;
        return;
    }
    m_trailer += field.name + ": " + field.value + "\r\n";
}

bool HttpBody::chunkExtensions(QByteArrayView text) {
    // *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] )
    qsizetype at = 0;
    const auto skipWhitespace = [&] {
        while (at < text.size() && http::isWhitespace(text[at])) ++at;
    };
    const auto token = [&] {
        const qsizetype start = at;
        while (at < text.size() && http::isTokenChar(text[at])) ++at;
        return at > start;
    };
    const auto quoted = [&] {
        for (++at; at < text.size(); ++at) {
            if (text[at] == '"') {
                ++at;
                return true;
            }
            if (text[at] == '\\') ++at;  // a quoted pair: the next character as it is
            if (at == text.size() || !http::isFieldText(text[at])) return false;
        }
        return false;
    };
    for (;;) {
        skipWhitespace();
        if (at == text.size()) return at == 0 || !http::isWhitespace(text[at - 1]);  // no whitespace at the end
        if (text[at] != ';') return false;
        ++at;
        skipWhitespace();
        if (!token()) return false;
        skipWhitespace();
        if (at == text.size() || text[at] != '=') continue;
        ++at;
        skipWhitespace();
        if (at < text.size() && text[at] == '"' ? !quoted() : !token()) return false;
    }
}

}  // namespace tessiv::core
