#include "HttpRequestBody.h"

#include "HttpGrammar.h"
#include "HttpRequestHead.h"

#include <algorithm>
#include <utility>

namespace tessiv::core {
namespace {

// A chunk-size line with its extensions, or a trailer field.
constexpr qsizetype kMaxLine = 8 * 1024;

}  // namespace

HttpRequestBody HttpRequestBody::fixed(qint64 length) {
    HttpRequestBody body;
    body.m_state = length > 0 ? State::Fixed : State::Complete;
    body.m_left = length;
    return body;
}

HttpRequestBody HttpRequestBody::chunked() {
    HttpRequestBody body;
    body.m_state = State::ChunkSize;
    return body;
}

qsizetype HttpRequestBody::take(QByteArrayView bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        switch (m_state) {
        case State::Complete:
        case State::Malformed: return at;
        case State::Fixed:
        case State::ChunkData: {
            const qsizetype count = qsizetype(std::min<qint64>(m_left, bytes.size() - at));
            at += count;
            m_left -= count;
            if (m_left == 0) m_state = m_state == State::Fixed ? State::Complete : State::ChunkEnd;
            break;
        }
        case State::ChunkSize:
        case State::ChunkEnd:
        case State::Trailer: {
            // A line found unreadable is not the request's: none of it
            // that is still here goes on.
            const qsizetype start = at;
            const qsizetype newline = bytes.sliced(at).indexOf('\n');
            const qsizetype end = newline < 0 ? bytes.size() : at + newline;
            m_line += bytes.sliced(at, end - at);
            at = newline < 0 ? end : end + 1;
            if (m_line.size() > kMaxLine) m_state = State::Malformed;
            if (newline >= 0 && !malformed()) endLine();
            if (malformed()) return start;
            break;
        }
        }
    }
    return at;
}

void HttpRequestBody::endLine() {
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
    case State::Trailer: {
        HttpRequestHead::Field field;
        if (line.isEmpty()) {
            m_state = State::Complete;
        } else if (!HttpRequestHead::parseField(line, field)) {
            m_state = State::Malformed;
        }
        return;
    }
    default: return;
    }
}

bool HttpRequestBody::chunkExtensions(QByteArrayView text) {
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
