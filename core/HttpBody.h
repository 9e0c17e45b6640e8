#pragma once

#include "HttpFields.h"

#include <QByteArray>
#include <QByteArrayView>

namespace tessiv::core {

// Where a forwarded message's body ends, by its Content-Length, its chunked
// framing or the end of its connection. For a request, what the client
// sends after it is another request, possibly for another host, and must
// not reach this request's origin; for an answer, what the origin sends
// after it is no answer of this exchange. Chunk lines are read as strictly
// as a head: a line a server behind could read otherwise leaves the body's
// end unknown. A chunked body's trailer is read like a head and written
// again from that reading.
class HttpBody {
public:
    // A body of `length` bytes (none when 0).
    static HttpBody fixed(qint64 length);
    // A chunked body whose trailer goes on without the fields that `head`
    // makes hop-by-hop. `strict`: a trailer field that must not stand in a
    // trailer (framing, routing, authentication: RFC 9110, 6.5.1) makes
    // the body malformed; else it is dropped too.
    static HttpBody chunked(const HttpFields& head, bool strict);
    // A body that ends with its connection.
    static HttpBody untilEnd();

    // How many bytes at the front of `bytes`, which follow those taken
    // before, go on as they came. The trailer's bytes are taken without
    // going on: takeTrailer() has them once the body is complete.
    qsizetype take(QByteArrayView bytes);
    // How many bytes may go on next without being read: the rest of a body
    // of known length or of a chunk's data, any for one that ends with its
    // connection; none where framing is to be read.
    qint64 opaque() const;
    // `count` of those went on unread.
    void skip(qint64 count);
    bool complete() const { return m_state == State::Complete; }
    // A chunk's framing that cannot be read: the body's end is unknown.
    bool malformed() const { return m_state == State::Malformed; }
    // Once the body is complete, its trailer section as it goes on, blank
    // line included, the first time it is asked for; else nothing.
    QByteArray takeTrailer();

private:
    enum class State { Fixed, Unbounded, ChunkSize, ChunkData, ChunkEnd, Trailer, Complete, Malformed };
    void endLine();
    void readTrailerField(QByteArrayView line);
    // What follows a chunk's size on its line.
    static bool chunkExtensions(QByteArrayView text);

    State m_state = State::Complete;
    qint64 m_left = 0;
    QByteArray m_line;     // a size, chunk end or trailer line read so far
    QByteArray m_trailer;  // the trailer's fields as they go on
    qsizetype m_trailerRead = 0;
    bool m_hasTrailer = false;  // a chunked body's: sent once, on completion
    bool m_strict = false;
    // Says which fields are hop-by-hop: those of the head stand in no trailer either.
    HttpFields m_hopByHop;
};

}  // namespace tessiv::core
