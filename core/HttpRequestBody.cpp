#include "HttpRequestBody.h"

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
            const qsizetype newline = bytes.sliced(at).indexOf('\n');
            const qsizetype end = newline < 0 ? bytes.size() : at + newline;
            m_line += bytes.sliced(at, end - at);
            at = newline < 0 ? end : end + 1;
            if (m_line.size() > kMaxLine) {
                m_state = State::Malformed;
                return at;
            }
            if (newline >= 0) endLine();
            break;
        }
        }
    }
    return at;
}

void HttpRequestBody::endLine() {
    QByteArray line = std::exchange(m_line, QByteArray());
    if (line.endsWith('\r')) line.chop(1);
    switch (m_state) {
    case State::ChunkSize: {
        // The size in hex, then optional ";name=value" extensions.
        const qsizetype semicolon = line.indexOf(';');
        const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
        const bool hex = !digits.isEmpty() && digits.size() <= 15 &&
                         std::all_of(digits.cbegin(), digits.cend(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                         });
        if (!hex) {
            m_state = State::Malformed;
            return;
        }
        m_left = digits.toLongLong(nullptr, 16);
        m_state = m_left == 0 ? State::Trailer : State::ChunkData;
        return;
    }
    case State::ChunkEnd:
        m_state = line.isEmpty() ? State::ChunkSize : State::Malformed;
        return;
    case State::Trailer:
        if (line.isEmpty()) m_state = State::Complete;
        return;
    default: return;
    }
}

}  // namespace tessiv::core
