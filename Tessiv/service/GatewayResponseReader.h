#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <QList>

#include <utility>

namespace tessiv {

// Reads one HTTP/1.1 response from the bytes of a connection as they arrive,
// within fixed bounds: the status line and header fields (and a chunked
// body's trailer) at most 64 KiB, the body at most the caller's limit. The
// body is kept in one buffer that never grows past the limit, so however a
// server misbehaves the reader holds at most the limit plus 64 KiB, and
// 1.5 times the limit for a moment while the buffer grows. Interim 1xx
// responses are skipped, their heads counted within the same 64 KiB. A
// caller that takes the body as it arrives (takeBody() after each feed)
// has the reader hold only what one feed brought.
class GatewayResponseReader {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    enum class State { head, body, done, failed };
    enum class Failure { none, malformed, headTooLarge, bodyTooLarge };

    enum class Body { kept, streamed };

    // A streamed body is taken by the caller as it arrives: no room is made
    // for a whole announced length.
    explicit GatewayResponseReader(qint64 bodyLimit, Body body = Body::kept);

    // Takes bytes in the order received; returns how many belong to this
    // response (the rest, once done, are not part of it). Does nothing once
    // done or failed.
    qsizetype feed(QByteArrayView bytes);
    // The connection ended: a body that runs to the end of the connection is
    // complete; any other unfinished response fails as malformed.
    void endOfStream();

    qint64 limit() const { return m_limit; }
    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    // True once the status line and header fields of the final response are read.
    bool headRead() const { return m_headRead; }
    int status() const { return m_status; }
    // The final head's first field of that name (any case), null when it has none.
    QByteArray field(QByteArrayView name) const;
    // The announced body length, -1 when none was.
    qint64 contentLength() const { return m_length; }
    // Body bytes read so far, taken or not.
    qint64 bodyBytes() const { return m_bodyBytes; }
    // After done: the server keeps the connection open for another request.
    bool keepsConnection() const { return m_keepAlive && m_framing != Framing::untilClose; }
    const QByteArray& body() const { return m_body; }
    // The body read and not yet taken.
    QByteArray takeBody() { return std::exchange(m_body, QByteArray()); }
    // Bytes the reader holds: head buffer and body buffer capacity.
    qint64 heldBytes() const { return m_line.capacity() + m_body.capacity(); }

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class ChunkState { size, data, dataEnd, trailer };

    void fail(Failure failure);
    // A line of the head or trailer without its line break; false when the reader failed.
    bool headLine(QByteArrayView line);
    bool startBody();
    bool append(QByteArrayView bytes);
    qsizetype feedBody(QByteArrayView bytes);
    qsizetype feedChunked(QByteArrayView bytes);
    // Collects bytes up to a line feed into m_line; the bytes used, and
    // whether a whole line is in m_line.
    qsizetype takeLine(QByteArrayView bytes, qsizetype cap, bool& complete);

    qint64 m_limit;
    Body m_keeping;
    State m_state = State::head;
    Failure m_failure = Failure::none;
    QByteArray m_line;
    qsizetype m_headBytes = 0;
    bool m_statusSeen = false;
    bool m_headRead = false;
    int m_status = 0;
    bool m_keepAlive = true;
    Framing m_framing = Framing::none;
    qint64 m_length = -1;
    QByteArray m_transferEncoding;
    bool m_lengthConflict = false;
    ChunkState m_chunkState = ChunkState::size;
    qint64 m_chunkRemaining = 0;
    QList<std::pair<QByteArray, QByteArray>> m_fields;
    QByteArray m_body;
    qint64 m_bodyBytes = 0;
};

}  // namespace tessiv
