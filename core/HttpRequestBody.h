#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tessiv::core {

// Where a forwarded request's body ends, by its Content-Length or its chunked
// framing: what the client sends after it is another request, possibly for
// another host, and must not reach this request's origin. Chunk lines are
// read as strictly as a head: a line a server behind could read otherwise
// leaves the body's end unknown.
class HttpRequestBody {
public:
    // A body of `length` bytes (none when 0).
    static HttpRequestBody fixed(qint64 length);
    static HttpRequestBody chunked();

    // How many bytes at the front of `bytes`, which follow those taken
    // before, still belong to the request.
    qsizetype take(QByteArrayView bytes);
    bool complete() const { return m_state == State::Complete; }
    // A chunk's framing that cannot be read: the body's end is unknown.
    bool malformed() const { return m_state == State::Malformed; }

private:
    enum class State { Fixed, ChunkSize, ChunkData, ChunkEnd, Trailer, Complete, Malformed };
    void endLine();
    // What follows a chunk's size on its line.
    static bool chunkExtensions(QByteArrayView text);

    State m_state = State::Complete;
    qint64 m_left = 0;
    QByteArray m_line;  // a size, chunk end or trailer line read so far
};

}  // namespace tessiv::core
