/*
 * Parses an HTTP/1.x response from pieces of any size. feed() drives it: takeLine gathers head
 * lines in m_line, headLine interprets each one, and the empty line closing a final head leads to
 * startBody, which picks the framing. From then on feedBody or feedChunked takes the bytes.
 * m_state carries the progress between calls until it is done or failed, and a body with neither
 * length nor chunks is completed by endOfStream().
 */
#include "service/GatewayResponseReader.h"

#include <QList>

#include <algorithm>
#include <optional>

namespace tessiv {

namespace {

// A chunk-size line with its extensions; real ones are a few bytes.
constexpr qsizetype kMaxChunkLine = 4096;

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    return text;
}

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7F. A
// space fails too, so "Name : value" is refused.
bool isFieldNameCharacter(char c) {
    return c > 0x20 && c < 0x7F && c != ':' && c != '(' && c != ')' && c != '"' && c != ',' && c != '/' &&
           c != ';' && c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' && c != '\\' &&
           c != ']' && c != '{' && c != '}';
}

// 1 to 18 decimal digits, so that the value never overflows.
std::optional<qint64> decimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// 1 to 15 hexadecimal digits.
std::optional<qint64> hexadecimal(QByteArrayView text) {
    // 15 digits are 60 bits, which fit a qint64; a 16th could reach the sign bit. "1a" gives 1 *
    // 16 + 10 = 26.
    if (text.isEmpty() || text.size() > 15) return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Compares whole list items: "keep-alive, Close" has the token close, "closed" does not.
bool hasToken(QByteArrayView list, QByteArrayView token) {
    for (const QByteArray& item : list.toByteArray().split(',')) {
        if (trimmed(item).compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

GatewayResponseReader::GatewayResponseReader(qint64 bodyLimit, Body body)
    : m_limit(std::max<qint64>(bodyLimit, 0)), m_keeping(body) {}

QByteArray GatewayResponseReader::field(QByteArrayView name) const {
    for (const auto& [fieldName, value] : m_fields) {
        // The first of repeated fields wins. A field present but empty gives a non-null empty
        // value, so isNull() tells it from an absent one.
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0) return value.isNull() ? QByteArray("") : value;
    }
    return {};
}

void GatewayResponseReader::fail(Failure failure) {
    m_state = State::failed;
    m_failure = failure;
    // Nothing read so far is of use any more.
    m_line = QByteArray();
    m_body = QByteArray();
    m_fields.clear();
}

// Returns the bytes used, line feed included; an unfinished line waits in m_line for the next
// call. After "HTTP/1.1 2", the piece "00 OK\r\n" uses 7 bytes and completes the line. Callers
// must check m_state, since a failure also returns a count.
qsizetype GatewayResponseReader::takeLine(QByteArrayView bytes, qsizetype cap, bool& complete) {
    const qsizetype end = bytes.indexOf('\n');
    complete = end >= 0;
    const qsizetype used = complete ? end + 1 : bytes.size();
    // The 2 leaves room for "\r\n" beyond the cap.
    if (m_line.size() + used > cap + 2) {
        fail(Failure::headTooLarge);
        return used;
    }
    m_line.append(bytes.first(complete ? end : used));
    if (complete && m_line.endsWith('\r')) m_line.chop(1);
    return used;
}

// A result below bytes.size() means the reader is done or failed; the bytes beyond the response
// are left to the caller. Each pass uses at least one byte, which keeps the loop finite.
qsizetype GatewayResponseReader::feed(QByteArrayView bytes) {
    qsizetype used = 0;
    while (used < bytes.size() && (m_state == State::head || m_state == State::body)) {
        const QByteArrayView rest = bytes.sliced(used);
        if (m_state == State::body) {
            used += m_framing == Framing::chunked ? feedChunked(rest) : feedBody(rest);
            continue;
        }
        bool complete = false;
        const qsizetype taken = takeLine(rest, kMaxHeadBytes, complete);
        used += taken;
        m_headBytes += taken;
        if (m_state == State::failed) break;
        // takeLine bounds one line; this bounds all of them together.
        if (m_headBytes > kMaxHeadBytes) {
            fail(Failure::headTooLarge);
            break;
        }
        if (!complete) break;
        // Moved out, so that m_line is empty for the next line and a fail() inside headLine cannot
        // clear the text being read.
        const QByteArray line = std::exchange(m_line, QByteArray());
        if (!headLine(line)) break;
    }
    return used;
}

bool GatewayResponseReader::headLine(QByteArrayView line) {
    if (!m_statusSeen) {
        if (line.isEmpty()) return true;  // a stray line break before the status line
        // "HTTP/1.x 200 reason"
        if (line.size() < 12 || !line.startsWith("HTTP/1.") || line[8] != ' ' ||
            (line.size() > 12 && line[12] != ' ')) {
            fail(Failure::malformed);
            return false;
        }
        const auto status = decimal(line.sliced(9, 3));
        if (!status || *status < 100) {
            fail(Failure::malformed);
            return false;
        }
        m_status = int(*status);
        m_statusSeen = true;
        // HTTP/1.1 keeps the connection by default. Set before the fields are read, so that
        // "Connection: close" can still turn it off.
        m_keepAlive = line[7] == '1';
        return true;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        // Covers a missing colon (-1) and an empty name (0).
        if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isFieldNameCharacter)) {
            fail(Failure::malformed);
            return false;
        }
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmed(line.sliced(colon + 1));
        m_fields.append({name.toByteArray(), value.toByteArray()});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const auto length = decimal(value);
            // Equal repeats are accepted; differing or unreadable ones are only noted, as
            // startBody decides whether the length matters.
            if (!length || (m_length >= 0 && *length != m_length)) m_lengthConflict = true;
            if (length) m_length = *length;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Repeated fields form one list: "gzip" then "chunked" becomes "gzip,chunked", which
            // startBody refuses.
            if (!m_transferEncoding.isEmpty()) m_transferEncoding += ',';
            m_transferEncoding += value;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            if (hasToken(value, "close")) m_keepAlive = false;
        }
        return true;
    }
    if (m_status < 200) {
        // An interim response; the final one follows. Switching protocols was never asked for.
        if (m_status == 101) {
            fail(Failure::malformed);
            return false;
        }
        // Its bytes stay counted: a run of interim heads is held to the one bound.
        m_statusSeen = false;
        m_fields.clear();
        m_length = -1;
        m_lengthConflict = false;
        m_transferEncoding.clear();
        return true;
    }
    m_headRead = true;
    return startBody();
}

bool GatewayResponseReader::startBody() {
    m_state = State::body;
    if (!m_transferEncoding.isEmpty()) {
        // A length beside a transfer coding is how requests get smuggled; only chunked is ever expected.
        if (m_length >= 0 || m_lengthConflict || trimmed(m_transferEncoding).compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(Failure::malformed);
            return false;
        }
        m_framing = Framing::chunked;
        m_chunkState = ChunkState::size;
        return true;
    }
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::none;
        m_state = State::done;
        return true;
    }
    if (m_lengthConflict) {
        fail(Failure::malformed);
        return false;
    }
    if (m_length >= 0) {
        // Refused on the declared length, before any body byte arrives, so the reserve below stays
        // within the limit.
        if (m_length > m_limit) {
            fail(Failure::bodyTooLarge);
            return false;
        }
        m_framing = Framing::length;
        if (m_keeping == Body::kept) m_body.reserve(qsizetype(m_length));
        // No byte may follow to make feed() finish an empty body, so it ends here.
        if (m_length == 0) m_state = State::done;
        return true;
    }
    m_framing = Framing::untilClose;
    return true;
}

bool GatewayResponseReader::append(QByteArrayView bytes) {
    // Measured by the running total, not by m_body, which holds nothing when a body sink takes the
    // bytes.
    if (m_bodyBytes + bytes.size() > m_limit) {
        fail(Failure::bodyTooLarge);
        return false;
    }
    // Doubling, but never past the limit: a body near the limit costs the limit.
    const qint64 needed = qint64(m_body.size()) + bytes.size();
    if (m_keeping == Body::kept && needed > m_body.capacity()) {
        // With capacity 1000, 1500 needed and a limit of 1800, doubling gives 2000 and the limit
        // cuts it to 1800. The check above keeps the need itself within the limit.
        m_body.reserve(qsizetype(std::min(m_limit, std::max(needed, 2 * qint64(m_body.capacity())))));
    }
    m_body.append(bytes);
    m_bodyBytes += bytes.size();
    return true;
}

qsizetype GatewayResponseReader::feedBody(QByteArrayView bytes) {
    if (m_framing == Framing::length) {
        // Stops at the declared length: with 8 of 10 bytes read and 5 arriving, 2 are used and 3
        // go back to the caller of feed().
        const qsizetype used = qsizetype(std::min<qint64>(bytes.size(), m_length - m_bodyBytes));
        if (append(bytes.first(used)) && m_bodyBytes == m_length) m_state = State::done;
        return used;
    }
    append(bytes);
    return bytes.size();
}

// Takes one step per call, and feed() calls again for the rest. "5\r\nhello\r\n0\r\n\r\n" passes
// through size, data, dataEnd, size, then trailer, whose empty line ends the body.
qsizetype GatewayResponseReader::feedChunked(QByteArrayView bytes) {
    bool complete = false;
    switch (m_chunkState) {
        case ChunkState::size: {
            const qsizetype used = takeLine(bytes, kMaxChunkLine, complete);
            if (m_state == State::failed) {
                // takeLine reports an oversized head, but this line belongs to the body's framing.
                m_failure = Failure::malformed;
                return used;
            }
            if (!complete) return used;
            const QByteArray line = std::exchange(m_line, QByteArray());
            const qsizetype extension = line.indexOf(';');
            const auto size = hexadecimal(trimmed(QByteArrayView(line).first(extension < 0 ? line.size() : extension)));
            if (!size) {
                fail(Failure::malformed);
            } else if (*size > m_limit - m_bodyBytes) {
                fail(Failure::bodyTooLarge);
            } else if (*size == 0) {
                m_chunkState = ChunkState::trailer;
                // Gives the trailer the full bound for itself, however long the head was.
                m_headBytes = 0;
            } else {
                m_chunkRemaining = *size;
                m_chunkState = ChunkState::data;
            }
            return used;
        }
        case ChunkState::data: {
            const qsizetype used = qsizetype(std::min<qint64>(bytes.size(), m_chunkRemaining));
            if (append(bytes.first(used))) {
                m_chunkRemaining -= used;
                if (m_chunkRemaining == 0) m_chunkState = ChunkState::dataEnd;
            }
            return used;
        }
        case ChunkState::dataEnd: {
            // A cap of 0 leaves room for "\r\n" alone, which may arrive in two pieces.
            const qsizetype used = takeLine(bytes, 0, complete);
            if (m_state == State::failed) {
                m_failure = Failure::malformed;
                return used;
            }
            if (complete) {
                // A stray byte and a bare line feed also fit in two bytes, so the line itself must
                // be checked.
                if (!m_line.isEmpty()) fail(Failure::malformed);
                m_line = QByteArray();
                m_chunkState = ChunkState::size;
            }
            return used;
        }
        case ChunkState::trailer: {
            const qsizetype used = takeLine(bytes, kMaxHeadBytes, complete);
            m_headBytes += used;
            if (m_state != State::failed && m_headBytes > kMaxHeadBytes) fail(Failure::headTooLarge);
            if (m_state == State::failed || !complete) return used;
            // Trailer fields carry nothing this reader needs.
            if (std::exchange(m_line, QByteArray()).isEmpty()) m_state = State::done;
            return used;
        }
    }
    return bytes.size();
}

// Closing is a proper ending only for a body without declared framing. A body cut at 8 of 10
// bytes, or before its last chunk, fails instead of passing as whole; a reader already done or
// failed stays as it is.
void GatewayResponseReader::endOfStream() {
    if (m_state == State::body && m_framing == Framing::untilClose) {
        m_state = State::done;
    } else if (m_state == State::head || m_state == State::body) {
        fail(Failure::malformed);
    }
}

}  // namespace tessiv
