/*
 * Feeds raw HTTP/1.x response bytes to GatewayResponseReader and checks its final state, its
 * failure kind and how much it holds on the way. Table rows go through readAll, which cuts the
 * input into pieces and can then signal the end of the connection. The later tests drive a reader
 * by hand, because they need to look at it between feeds: for leftover bytes, for the memory
 * bound, for runs of interim heads and for a body that is taken away while it arrives.
 */
#include "service/GatewayResponseReader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using tessiv::GatewayResponseReader;
using State = GatewayResponseReader::State;
using Failure = GatewayResponseReader::Failure;

namespace {

// A copy of what the reader reports at the end, since the reader itself is gone when readAll
// returns.
struct Result {
    State state;
    Failure failure;
    int status;
    QByteArray body;
    bool keepsConnection;
    qsizetype used;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), then the
// end of the connection when asked.
Result readAll(const QByteArray& bytes, qint64 limit, qsizetype piece, bool closeAfter) {
    GatewayResponseReader reader(limit);
    qsizetype used = 0;
    // A piece of 0 makes the step as long as the input, so the loop runs once. The lower bound of
    // 1 keeps the step positive for empty input too.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(bytes.size(), 1);
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // The last piece may be shorter: 45 bytes in steps of 7 give six full pieces and one of 3.
        const qsizetype taken = reader.feed(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
        used += taken;
        // Once the reader is done or has failed, no further piece is offered to it.
        if (reader.state() == State::done || reader.state() == State::failed) break;
    }
    // Also called on a reader that has already failed. The rows over a limit that close the
    // connection expect their first failure to survive this call.
    if (closeAfter) reader.endOfStream();
    return {reader.state(), reader.failure(), reader.status(), reader.body(), reader.keepsConnection(), used};
}

}  // namespace

TEST(GatewayResponseReader, ReadsEachFramingWithinItsBounds) {
    const QByteArray head64k = [] {
        QByteArray head = "HTTP/1.1 200 OK\r\n";
        while (head.size() < GatewayResponseReader::kMaxHeadBytes - 40) head += "X-Pad: " + QByteArray(30, 'p') + "\r\n";
        // The 12 covers the 8 bytes of "X-Last: " and the 4 of the two line ends. With a bound of
        // 65,536, the status line's 17 bytes and 1,679 pad lines of 39 make 65,498. That leaves 38
        // bytes, of which 26 are filler.
        head += "X-Last: " + QByteArray(GatewayResponseReader::kMaxHeadBytes - head.size() - 12, 'l') + "\r\n\r\n";
        return head;
    }();
    // The two rows at the head bound rest on this exact size. The longer one inserts an X after
    // byte 18, which turns the first field name into XX-Pad. The head stays well formed, so its
    // size is the one thing that can fail it.
    ASSERT_EQ(head64k.size(), GatewayResponseReader::kMaxHeadBytes);

    struct Row {
        const char* name;
        QByteArray bytes;
        qint64 limit;
        bool close;
        State state;
        Failure failure;
        // Stays 0 when no status line was accepted. A failure after the status line keeps the
        // status that was read, as with 101 or 200.
        int status;
        QByteArray body;
        bool keeps;
    };
    // In the first chunked row 3 bytes "hel" and 2 bytes "lo" make "hello", while the chunk
    // extension and the trailer field are dropped. An announced length of 6 over a limit of 5
    // fails on the head alone, before a body byte arrives. Chunks of 3 and 3 pass the same limit
    // together, though neither does by itself. A 204 is complete after its head, whatever length
    // it announces.
    const std::vector<Row> rows = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 100, false, State::done, Failure::none, 200,
         "hello", true},
        {"length, LF line ends, no reason", "HTTP/1.1 201\nContent-length:5\n\nhello", 100, false, State::done,
         Failure::none, 201, "hello", true},
        {"length exactly the limit", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 5, false, State::done,
         Failure::none, 200, "hello", true},
        {"announced length one over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", 5, false,
         State::failed, Failure::bodyTooLarge, 200, "", true},
        {"length cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", 100, true,
         State::failed, Failure::malformed, 200, "", true},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 100,
         false, State::failed, Failure::malformed, 200, "", true},
        {"a signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", 100, false, State::failed,
         Failure::malformed, 200, "", true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nT: 1\r\n\r\n",
         100, false, State::done, Failure::none, 200, "hello", true},
        {"chunked exactly the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         5, false, State::done, Failure::none, 200, "hello", true},
        {"chunks over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n3\r\nlo!\r\n", 5,
         false, State::failed, Failure::bodyTooLarge, 200, "", true},
        {"a chunk announced beyond any limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\n",
         100, false, State::failed, Failure::bodyTooLarge, 200, "", true},
        {"a chunk without its line break", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhelXX0\r\n\r\n",
         100, false, State::failed, Failure::malformed, 200, "", true},
        {"chunked cut short by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n", 100,
         true, State::failed, Failure::malformed, 200, "", true},
        {"chunked beside a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 100,
         false, State::failed, Failure::malformed, 200, "", true},
        {"a coding never asked for", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 100, false,
         State::failed, Failure::malformed, 200, "", true},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\nhello", 100, true, State::done, Failure::none, 200, "hello", false},
        {"until the close, over the limit", "HTTP/1.1 200 OK\r\n\r\nhello!", 5, true, State::failed,
         Failure::bodyTooLarge, 200, "", false},
        {"closed before the head ends", "HTTP/1.1 200 OK\r\nContent-Len", 100, true, State::failed, Failure::malformed,
         200, "", true},
        {"connection close", "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 0\r\n\r\n", 100,
         false, State::done, Failure::none, 200, "", false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", 100, false, State::done, Failure::none, 200,
         "hi", false},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", 100, false, State::done, Failure::none,
         204, "", true},
        {"interim responses first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\nHTTP/1.1 500 Err\r\nContent-Length: 1\r\n\r\n!",
         100, false, State::done, Failure::none, 500, "!", true},
        {"switching protocols", "HTTP/1.1 101 Switching\r\nUpgrade: x\r\n\r\n", 100, false, State::failed,
         Failure::malformed, 101, "", true},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 100, false, State::failed, Failure::malformed, 0, "", true},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", 100, false, State::failed, Failure::malformed, 0, "", true},
        {"folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  folded\r\nContent-Length: 0\r\n\r\n", 100, false,
         State::failed, Failure::malformed, 200, "", true},
        {"space before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 0\r\n\r\n", 100, false, State::failed,
         Failure::malformed, 200, "", true},
        {"head of exactly 64 KiB", head64k + "", 100, true, State::done, Failure::none, 200, "", false},
        {"head one byte over 64 KiB", head64k.first(18) + "X" + head64k.sliced(18), 100, true, State::failed,
         Failure::headTooLarge, 200, "", true},
        {"one endless field line", "HTTP/1.1 200 OK\r\nX-A: " + QByteArray(70'000, 'a'), 100, false, State::failed,
         Failure::headTooLarge, 200, "", true},
    };
    for (const auto& row : rows) {
        // The result must not depend on how the network splits the bytes. Pieces of one byte part
        // each CR from its LF, and pieces of seven put the cuts at shifting places inside lines
        // and chunks.
        for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            const Result result = readAll(row.bytes, row.limit, piece, row.close);
            EXPECT_EQ(result.state, row.state);
            EXPECT_EQ(result.failure, row.failure);
            EXPECT_EQ(result.status, row.status);
            // The body and the connection's reuse are compared for complete responses alone, so
            // those columns carry no expectation in the failed rows.
            if (row.state == State::done) {
                EXPECT_EQ(result.body, row.body);
                EXPECT_EQ(result.keepsConnection, row.keeps);
            }
        }
    }
}

TEST(GatewayResponseReader, LeavesTheBytesOfTheNextResponse) {
    const QByteArray first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    GatewayResponseReader reader(100);
    // 57 bytes go in and 40 are taken. The return value tells the caller where the next response
    // starts, and the other 17 bytes remain the caller's to keep.
    EXPECT_EQ(reader.feed(first + "HTTP/1.1 200 OK\r\n"), first.size());
    EXPECT_EQ(reader.state(), State::done);
    EXPECT_EQ(reader.body(), "hi");
}

// Whatever the server sends, the reader holds at most the limit plus the
// head bound: endless field lines, an endless body without framing, endless
// chunks, and a body that announces the limit and then sends more.
TEST(GatewayResponseReader, HoldsNoMoreThanTheLimitWhateverArrives) {
    // The announced-limit row below repeats this number as digits in its Content-Length, so the
    // two have to change together.
    constexpr qint64 kLimit = 8'389'632;
    const QByteArray chunkOf64k = [] {
        // The size line is "fff8" and a line end, 6 bytes; with 65,528 bytes of data and 2 for the
        // closing line end, the chunk is exactly 65,536 bytes long.
        QByteArray chunk = QByteArray::number(0x10000 - 8, 16) + "\r\n";
        chunk += QByteArray(0x10000 - 8, 'c') + "\r\n";
        return chunk;
    }();
    struct Row {
        const char* name;
        QByteArray head;
        // Sent again and again after the head, until the reader stops or twice the limit has gone
        // in.
        QByteArray repeated;
        Failure failure;
    };
    const std::vector<Row> rows = {
        {"endless header fields", "HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(1000, 'f') + "\r\n",
         Failure::headTooLarge},
        {"endless body until the close", "HTTP/1.1 200 OK\r\n\r\n", QByteArray(64 * 1024, 'x'), Failure::bodyTooLarge},
        {"endless chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunkOf64k, Failure::bodyTooLarge},
        {"more than the announced limit", "HTTP/1.1 200 OK\r\nContent-Length: 8389632\r\n\r\n", QByteArray(64 * 1024, 'x'),
         Failure::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GatewayResponseReader reader(kLimit);
        reader.feed(row.head);
        qint64 largest = 0;
        qint64 sent = row.head.size();
        // Twice the limit's worth of input, or until the reader stops.
        while (sent < 2 * kLimit && reader.state() != State::failed && reader.state() != State::done) {
            // In the announced-limit row 128 pieces bring 8,388,608 bytes, and the reader needs
            // just 1,024 more from the next one to be done.
            reader.feed(row.repeated);
            sent += row.repeated.size();
            // Sampled after each feed, because a look at the end would miss the peak: a failed
            // reader holds nothing any more.
            largest = std::max(largest, reader.heldBytes());
        }
        EXPECT_EQ(reader.failure(), row.failure);
        EXPECT_LE(largest, kLimit + GatewayResponseReader::kMaxHeadBytes);
        if (row.failure == Failure::none) {
            EXPECT_EQ(reader.state(), State::done);
            // The surplus of the last piece must not end up in the body.
            EXPECT_EQ(reader.body().size(), kLimit);
        } else {
            EXPECT_EQ(reader.heldBytes(), 0) << "a failed reader lets its buffers go";
        }
    }
}

// Interim answers are skipped, but their heads count within the one head
// bound: an endless run of them fails as a head that never ends.
TEST(GatewayResponseReader, HoldsARunOfInterimHeadsToTheHeadBound) {
    const QByteArray interim = "HTTP/1.1 100 Continue\r\nX-A: 1\r\n\r\n";
    GatewayResponseReader reader(100);
    qint64 sent = 0;
    // The cap of four head bounds ends the loop even if the reader should go on skipping interim
    // heads without failing.
    while (reader.state() == State::head && sent < 4 * GatewayResponseReader::kMaxHeadBytes) {
        reader.feed(interim);
        sent += interim.size();
    }
    EXPECT_EQ(reader.failure(), Failure::headTooLarge);
    // One head of slack, because the failure can come no earlier than the feed that crosses the
    // bound. At 33 bytes a head, the 1,986th passes 65,536.
    EXPECT_LE(sent, GatewayResponseReader::kMaxHeadBytes + interim.size());
    // An interim head does not count as the response's head, so a run of them leaves this false.
    EXPECT_FALSE(reader.headRead());
}

// A body taken as it arrives is held by the reader only for as long as one
// piece, whatever length is announced, and still bounded by the limit; the
// final head's fields stay readable, an interim head's do not.
TEST(GatewayResponseReader, HandsAStreamedBodyOnWithinTheLimit) {
    constexpr qint64 kLength = 4 << 20;
    const QByteArray piece(64 * 1024, 's');
    // The same 4 MiB response is tried at exactly its length and with a limit one byte short.
    for (const qint64 limit : {kLength, kLength - 1}) {
        SCOPED_TRACE(limit);
        GatewayResponseReader reader(limit, GatewayResponseReader::Body::streamed);
        reader.feed("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: a/b\r\n"
                    "Content-Length: " + QByteArray::number(kLength) + "\r\n\r\n");
        // The announced length alone breaks the shorter limit. The head was still read in full, so
        // its fields had arrived before the failure.
        if (limit < kLength) {
            EXPECT_TRUE(reader.headRead());
            EXPECT_EQ(reader.failure(), Failure::bodyTooLarge);
            continue;
        }
        // The lookup ignores case: the field was sent as Content-Type.
        EXPECT_EQ(reader.field("content-type"), "a/b");
        EXPECT_EQ(reader.contentLength(), kLength);
        // A null value marks a field that is absent; this one was sent in the interim head.
        EXPECT_TRUE(reader.field("X-Interim").isNull());
        qint64 taken = 0;
        qint64 largest = 0;
        // 64 pieces of 64 KiB make up the 4 MiB. Taking the body in each round is what keeps the
        // held bytes low.
        while (reader.state() == State::body) {
            reader.feed(piece);
            // Measured before the body is taken, so the piece just fed is counted.
            largest = std::max(largest, reader.heldBytes());
            taken += reader.takeBody().size();
        }
        EXPECT_EQ(reader.state(), State::done);
        EXPECT_EQ(taken, kLength);
        // Counts what has passed through, including the bytes already taken away.
        EXPECT_EQ(reader.bodyBytes(), kLength);
        EXPECT_LE(largest, 2 * piece.size());
    }
}
