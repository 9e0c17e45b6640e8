// Plain-HTTP requests through the real stand-in core to an origin that reads
// requests one after another as a lenient server does. A request that could
// be read two ways (a folded line, whitespace before a colon, a bare CR or
// LF, an empty or repeated chunked, a chunk size that cannot be read, a raw
// byte in its target, framing in its trailer) is refused with 400, which the
// client reads whole even while it is still sending, and no origin gets a
// request from it; every other one reaches its origin once, as the core read
// it, in HTTP/1.1, without the fields meant for the proxy or for one hop
// only, in its head or its trailer. Its answer, after any interim ones,
// reaches the client whole, without the origin's hop-by-hop fields, and the
// client's connection ends right after it, whether or not the origin ends
// its own; an answer head that cannot be read is answered 502. An OPTIONS or
// a TRACE that may go no further is answered by the core.
#include "MixedPortClient.h"
#include "StandInCore.h"
#include "ThreadedLoopbackServer.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using tessiv::testing::kPatientMs;
using tessiv::testing::readToEnd;
using tessiv::testing::sendEverything;
using tessiv::testing::StandInCore;

namespace {

const QByteArray kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// That answer as the client gets it.
const QByteArray kAnswerForwarded = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const QByteArray kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const QByteArray kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
const QByteArray kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n";

// The whole requests at the front of `bytes`, read as a lenient server
// reads them: a field's name and value trimmed, its body framed by a
// Content-Length or by chunks when Transfer-Encoding ends in "chunked".
struct Requests {
    QByteArrayList whole;
    bool waitsForContinue = false;  // the next one's head asks for 100 Continue and its body has not all come
};

Requests readRequests(const QByteArray& bytes) {
    Requests requests;
    for (qsizetype at = 0;;) {
        const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
        if (headEnd < 0) return requests;
        qint64 length = 0;
        bool chunked = false;
        bool expectsContinue = false;
        for (const QByteArray& line : bytes.mid(at, headEnd - at).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed().toLower();
            if (name == "content-length") length = value.toLongLong();
            if (name == "transfer-encoding") chunked = value.endsWith("chunked");
            if (name == "expect") expectsContinue = value == "100-continue";
        }
        qsizetype end = headEnd + 4;
        while (chunked) {
            const qsizetype lineEnd = bytes.indexOf("\r\n", end);
            if (lineEnd < 0) {
                end = bytes.size() + 1;
                break;
            }
            const qint64 size = bytes.mid(end, lineEnd - end).split(';').front().trimmed().toLongLong(nullptr, 16);
            end = lineEnd + 2;
            if (size == 0) {
                // Trailer fields up to a blank line.
                const qsizetype trailerEnd = bytes.mid(end, 2) == "\r\n" ? end : bytes.indexOf("\r\n\r\n", end);
                end = trailerEnd < 0 ? bytes.size() + 1 : trailerEnd + (trailerEnd == end ? 2 : 4);
                break;
            }
            end += size + 2;
        }
        if (!chunked) end += length;
        if (end > bytes.size()) {
            requests.waitsForContinue = expectsContinue;
            return requests;
        }
        requests.whole.append(bytes.mid(at, end - at));
        at = end;
    }
}

// What an origin got and how its connections ended.
struct OriginRecord {
    int connections = 0;
    QByteArray received;  // every byte, of every connection
    QByteArrayList requests;
    QByteArrayList ends;  // per connection: "end", "reset" or another error
};

// An origin on the loopback address of one family, on its own thread: it
// answers a 100 Continue to a head that asks for one, answers the first
// whole request and ends its side (unless told to keep it open), and reads
// on to the client's end, keeping every byte it gets.
class Origin {
public:
    explicit Origin(int family) {
        m_listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        }
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(m_listener, 8) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
            m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        }
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~Origin() { finish(); }
    Origin(const Origin&) = delete;
    Origin& operator=(const Origin&) = delete;

    int port() const { return m_port; }

    // What it answers from now on, and whether it keeps its side open after it.
    void answerWith(const QByteArray& answer, bool keepOpen) {
        const std::lock_guard lock(m_mutex);
        m_answer = answer;
        m_keepOpen = keepOpen;
    }

    // Waits until the origin has received at least `size` bytes.
    bool waitForBytes(qsizetype size) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kPatientMs),
                                  [&] { return m_record.received.size() >= size; });
    }

    // Stops taking connections once the one it serves has ended; what it got.
    OriginRecord finish() {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
            m_thread.join();
            ::close(m_stop);
            ::close(m_listener);
        }
        return m_record;
    }

private:
    void run() {
        for (;;) {
            pollfd ready[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
            if (ready[1].revents) return;
            if (!ready[0].revents) continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            serve(fd);
            ::close(fd);
        }
    }

    void serve(int fd) {
        {
            const std::lock_guard lock(m_mutex);
            ++m_record.connections;
        }
        // A core that never ends the connection fails the test, not hangs it.
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        QByteArray bytes;
        bool continued = false;
        bool answered = false;
        for (;;) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::lock_guard lock(m_mutex);
                m_record.ends.append(n == 0 ? "end" : errno == ECONNRESET ? "reset" : std::strerror(errno));
                m_record.requests += readRequests(bytes).whole;
                return;
            }
            bytes.append(buffer, n);
            const Requests requests = readRequests(bytes);
            if (!answered && !requests.whole.isEmpty()) {
                answered = true;
                QByteArray answer;
                bool keepOpen = false;
                {
                    const std::lock_guard lock(m_mutex);
                    answer = m_answer;
                    keepOpen = m_keepOpen;
                }
                sendEverything(fd, answer);
                if (!keepOpen) ::shutdown(fd, SHUT_WR);
            } else if (!answered && !continued && requests.waitsForContinue) {
                continued = true;
                sendEverything(fd, kContinue);
            }
            const std::lock_guard lock(m_mutex);
            m_record.received.append(buffer, n);
            m_changed.notify_all();
        }
    }

    int m_listener = -1;
    int m_stop = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    OriginRecord m_record;
    QByteArray m_answer = kAnswer;
    bool m_keepOpen = false;
    std::thread m_thread;
};

// How a client talks to the core for one row.
enum class Pace {
    atOnce,               // everything in one write
    bodyAfterContinue,    // the head, then the body once the 100 Continue came
    tailAfterOriginRead,  // the first part, then the rest once the origin has what the core sent of it
};

struct Row {
    const char* name;
    Pace pace;
    QByteArray first;        // the head and what goes with it
    QByteArray rest;         // sent later, as `pace` says
    QByteArray atOrigin;     // the one request the origin gets; empty when the core refuses it
    qsizetype originBefore;  // tailAfterOriginRead: the bytes the origin has before the rest is sent
    bool ipv6 = false;
    QByteArray originAnswer = kAnswer;
    bool originKeepsOpen = false;  // it neither ends nor closes its side after its answer
    // What the client hears, when not the forwarded answer (or 400 for a refused row).
    QByteArray heard = {};
};

// Fields that only the proxy or the next hop may see, and credentials.
bool holdsProxyOrHopField(const QByteArray& request) {
    const QByteArray lower = request.toLower();
    for (const char* name : {"\r\nkeep-alive:", "\r\nproxy-connection:", "\r\nproxy-authorization:", "\r\nte:",
                             "\r\nupgrade:", "\r\nx-secret:", "c2vjcmv0", "dxnlcjpzzwnyzxq", "user:", "@"}) {
        if (lower.contains(name)) return true;
    }
    // One Connection field, and it says "close".
    return lower.count("\r\nconnection:") != 1 || !lower.contains("\r\nconnection: close\r\n");
}

// The rows, for origins at the authorities `a` (IPv4) and `v6`.
std::vector<Row> rowsFor(const QByteArray& a, const QByteArray& v6) {
    const QByteArray smuggled = "GET /smuggled HTTP/1.1\r\nHost: " + a + "\r\n\r\n";
    const QByteArray smuggledLength = QByteArray::number(smuggled.size());
    const QByteArray get = "GET http://" + a + "/ HTTP/1.1\r\nHost: " + a + "\r\n";
    const QByteArray post = "POST http://" + a + "/form HTTP/1.1\r\nHost: " + a + "\r\n";
    const QByteArray chunkedHead = post + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunkedHeadAtOrigin =
        "POST /form HTTP/1.1\r\nHost: " + a + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const QByteArray chunks = "5;name=value;q=\"a b;c\"\r\nhello\r\n10\r\n" + QByteArray(16, '\0') +
                              "\r\n0\r\nX-Sum: 21\r\n\r\n";
    const QByteArray gzipChunks = "5\r\n" + QByteArray("\x1f\x8b\x08\x00\x00", 5) + "\r\n0\r\n\r\n";
    const QByteArray hello = "5\r\nhello\r\n";
    const QByteArray trailered = hello + "0\r\nX-Sum: 5\r\n\r\n";
    const QByteArray getAtOrigin = "GET / HTTP/1.1\r\nHost: " + a + "\r\nConnection: close\r\n\r\n";
    // Bodies larger than the core reads at once, in letters whose order shows.
    static const QByteArray large = [] {
        QByteArray bytes(1024 * 1024, Qt::Uninitialized);
        char* data = bytes.data();
        for (qsizetype i = 0; i < bytes.size(); ++i) data[i] = char('a' + i % 23);
        return bytes;
    }();
    const QByteArray largeChunks = "4b000\r\n" + large.first(0x4b000) + "\r\n4b000;x=y\r\n" +
                                   large.sliced(0x4b000, 0x4b000) + "\r\n0\r\nX-Sum: 2\r\n\r\n";
    const QByteArray notAnAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nextra";
    const QByteArray traced =
        "TRACE http://" + a + "/t HTTP/1.1\r\nHost: " + a + "\r\nMax-Forwards: 0\r\nX-Seen: 1\r\n\r\n";
    return {
        // Each of these an origin could read otherwise than the core.
        {"whitespace between a field's name and its colon", Pace::atOnce,
         post + "Content-Length : " + smuggledLength + "\r\n\r\n" + smuggled, {}, {}, 0},
        {"a Content-Length folded under another field", Pace::atOnce,
         post + "X: y\r\n Content-Length: " + smuggledLength + "\r\n\r\n" + smuggled, {}, {}, 0},
        {"chunked folded under an empty Transfer-Encoding, beside a length", Pace::atOnce,
         post + "Transfer-Encoding:\r\n chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled, {}, {}, 0},
        {"a proxy credential folded onto a second line", Pace::atOnce,
         get + "Proxy-Authorization: Basic\r\n c2VjcmV0\r\n\r\n", {}, {}, 0},
        {"an empty Transfer-Encoding beside a length", Pace::atOnce,
         post + "Transfer-Encoding:\r\nContent-Length: 5\r\n\r\nhello", {}, {}, 0},
        {"chunked twice", Pace::atOnce,
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", {}, {},
         0},
        {"chunked twice in one field", Pace::atOnce,
         post + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", {}, {}, 0},
        {"a field name that is no token", Pace::atOnce, get + "X@Y: 1\r\n\r\n", {}, {}, 0},
        {"a bare LF ending a line", Pace::atOnce, "GET http://" + a + "/ HTTP/1.1\nHost: " + a + "\r\n\r\n", {}, {}, 0},
        {"a bare CR inside a value", Pace::atOnce, get + "X: a\rContent-Length: 5\r\n\r\nhello", {}, {}, 0},
        {"a chunk size ended by a bare LF", Pace::atOnce, chunkedHead + "5\nhello\r\n0\r\n\r\n", {}, {}, 0},
        {"a chunk extension's quoted string left open", Pace::atOnce,
         chunkedHead + "5;x=\"a\r\nhello\r\n0\r\n\r\n" + smuggled, {}, {}, 0},
        {"a trailer field folded onto a second line", Pace::atOnce,
         chunkedHead + "5\r\nhello\r\n0\r\nX-Sum: 5\r\n 6\r\n\r\n", {}, {}, 0},
        // The origin has the head and the first chunk when the bad one
        // comes: it never gets a whole request, and its side ends with a
        // reset; the client, which has nothing of the origin's answer, hears 400.
        {"a bad chunk size in a later packet", Pace::tailAfterOriginRead, chunkedHead + "5\r\nhello\r\n",
         "zz\r\n" + smuggled, {}, chunkedHeadAtOrigin.size() + 10},
        // Forwarded once, as read.
        {"a field named by Connection", Pace::atOnce,
         "GET http://" + a + "/x HTTP/1.1\r\nHost: " + a +
             "\r\nConnection: X-Secret\r\nX-Secret: 1\r\nAccept: */*\r\n\r\n",
         {}, "GET /x HTTP/1.1\r\nHost: " + a + "\r\nAccept: */*\r\nConnection: close\r\n\r\n", 0},
        {"user information, proxy fields and hop-by-hop fields", Pace::atOnce,
         "GET http://user:secret@" + a + "/p HTTP/1.1\r\nHost: " + a +
             "\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\nProxy-Connection: keep-alive\r\nKeep-Alive: 5\r\n"
             "TE: trailers\r\nUpgrade: h2c\r\nConnection: Upgrade, TE\r\nAuthorization: Bearer origin\r\n\r\n",
         {}, "GET /p HTTP/1.1\r\nHost: " + a + "\r\nAuthorization: Bearer origin\r\nConnection: close\r\n\r\n", 0},
        {"chunks with extensions and a trailer", Pace::atOnce, chunkedHead + chunks, {},
         chunkedHeadAtOrigin + chunks, 0},
        {"gzip, then chunked", Pace::atOnce, post + "Transfer-Encoding: gzip,  Chunked\r\n\r\n" + gzipChunks, {},
         "POST /form HTTP/1.1\r\nHost: " + a + "\r\nTransfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n" +
             gzipChunks,
         0},
        // A coding the core does not know goes on: it never decodes, and chunked last frames the body.
        {"a coding the core does not know, then chunked", Pace::atOnce,
         post + "Transfer-Encoding: foo, chunked\r\n\r\n" + gzipChunks, {},
         "POST /form HTTP/1.1\r\nHost: " + a + "\r\nTransfer-Encoding: foo, chunked\r\nConnection: close\r\n\r\n" +
             gzipChunks,
         0},
        {"Expect: 100-continue", Pace::bodyAfterContinue,
         "PUT http://" + a + "/e HTTP/1.1\r\nHost: " + a + "\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n",
         "hello",
         "PUT /e HTTP/1.1\r\nHost: " + a +
             "\r\nContent-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nhello",
         0},
        {"HTTP/1.0 without Host", Pace::atOnce, "GET http://" + a + "/old HTTP/1.0\r\nUser-Agent: t\r\n\r\n", {},
         "GET /old HTTP/1.0\r\nHost: " + a + "\r\nUser-Agent: t\r\nConnection: close\r\n\r\n", 0},
        {"an IPv6 literal", Pace::atOnce, "GET http://" + v6 + "/v6?q=1 HTTP/1.1\r\nHost: " + v6 + "\r\n\r\n", {},
         "GET /v6?q=1 HTTP/1.1\r\nHost: " + v6 + "\r\nConnection: close\r\n\r\n", 0, true},
        // A trailer is read like the head: what is meant for the proxy or
        // for one hop goes no further, and framing there is refused.
        {"a proxy credential in the trailer", Pace::atOnce,
         chunkedHead + hello + "0\r\nProxy-Authorization: Basic c2VjcmV0\r\nX-Sum: 5\r\n\r\n", {},
         chunkedHeadAtOrigin + trailered, 0},
        {"a proxy credential in a trailer that comes after the body's start", Pace::tailAfterOriginRead,
         chunkedHead + hello, "0\r\nProxy-Authorization: Basic c2VjcmV0\r\nX-Sum: 5\r\n\r\n",
         chunkedHeadAtOrigin + trailered, chunkedHeadAtOrigin.size() + hello.size()},
        {"a trailer field named by Connection", Pace::atOnce,
         post + "Transfer-Encoding: chunked\r\nConnection: X-Hop\r\n\r\n" + hello + "0\r\nX-Hop: 1\r\nX-Sum: 5\r\n\r\n",
         {}, chunkedHeadAtOrigin + trailered, 0},
        {"a Content-Length in the trailer", Pace::atOnce,
         chunkedHead + hello + "0\r\nContent-Length: 40\r\n\r\n" + smuggled, {}, {}, 0},
        {"a Content-Length in a trailer that comes after the body's start", Pace::tailAfterOriginRead,
         chunkedHead + hello, "0\r\nContent-Length: 40\r\n\r\n" + smuggled, {},
         chunkedHeadAtOrigin.size() + hello.size()},
        // The core's own version goes on; a target is ASCII.
        {"HTTP/1.9", Pace::atOnce, "GET http://" + a + "/v HTTP/1.9\r\nHost: " + a + "\r\n\r\n", {},
         "GET /v HTTP/1.1\r\nHost: " + a + "\r\nConnection: close\r\n\r\n", 0},
        {"a raw byte 0xE9 in the target", Pace::atOnce,
         "GET http://" + a + "/caf\xe9 HTTP/1.1\r\nHost: " + a + "\r\n\r\n", {}, {}, 0},
        {"one empty line before the request line", Pace::atOnce, "\r\n" + get + "\r\n", {}, getAtOrigin, 0},
        {"a 400 while 4 MiB is still being sent", Pace::atOnce,
         post + "Content-Length : 4194304\r\n\r\n" + QByteArray(4 * 1024 * 1024, 'b'), {}, {}, 0},
        // The answer's head is read: the client hears the end right after
        // the answer, however the origin keeps its connection.
        {"an origin that answers keep-alive and keeps its socket", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0,
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive, X-Hop\r\nKeep-Alive: timeout=60\r\n"
         "X-Hop: 1\r\nX-Kept: 1\r\n\r\nok",
         true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Kept: 1\r\nConnection: close\r\n\r\nok"},
        {"a chunked answer from an origin that keeps its socket", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0,
         false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 2\r\n\r\n", true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 2\r\n\r\n"},
        {"a HEAD answered with a length and no body, its socket kept", Pace::atOnce,
         "HEAD http://" + a + "/h HTTP/1.1\r\nHost: " + a + "\r\n\r\n", {},
         "HEAD /h HTTP/1.1\r\nHost: " + a + "\r\nConnection: close\r\n\r\n", 0, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"},
        {"a 204 from an origin that keeps its socket", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 204 No Content\r\n\r\n", true, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
        {"a 1 MiB answer by its length, then bytes that are no answer, its socket kept", Pace::atOnce, get + "\r\n",
         {}, getAtOrigin, 0, false, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + large + notAnAnswer, true,
         "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" + large},
        {"a chunked answer of two 300 KiB chunks, then bytes that are no answer, its socket kept", Pace::atOnce,
         get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + largeChunks + notAnAnswer, true,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + largeChunks},
        {"a chunked request of two 300 KiB chunks, then another request", Pace::atOnce,
         chunkedHead + largeChunks + smuggled, {}, chunkedHeadAtOrigin + largeChunks, 0},
        {"an early hint with hop-by-hop fields, then the answer", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0,
         false, "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\nConnection: X-Hop\r\nX-Hop: 1\r\n\r\n" + kAnswer, false,
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kAnswerForwarded},
        {"an answer framed by both a length and chunks", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false,
         kBadGateway},
        {"a switch of protocols nobody asked for", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n" + kAnswer, false,
         kBadGateway},
        {"an answer head with a bare LF", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok", false, kBadGateway},
        {"an answer head over 64 KiB", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false,
         "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(70'000, 'a') + "\r\nContent-Length: 2\r\n\r\nok", false,
         kBadGateway},
        {"an origin that ends without an answer", Pace::atOnce, get + "\r\n", {}, getAtOrigin, 0, false, {}, false,
         kBadGateway},
        // OPTIONS of the server as a whole, and Max-Forwards.
        {"OPTIONS with no path", Pace::atOnce, "OPTIONS http://" + a + " HTTP/1.1\r\nHost: " + a + "\r\n\r\n", {},
         "OPTIONS * HTTP/1.1\r\nHost: " + a + "\r\nConnection: close\r\n\r\n", 0},
        {"OPTIONS with Max-Forwards 3", Pace::atOnce,
         "OPTIONS http://" + a + "/o HTTP/1.1\r\nHost: " + a + "\r\nMax-Forwards: 3\r\nAccept: */*\r\n\r\n", {},
         "OPTIONS /o HTTP/1.1\r\nHost: " + a + "\r\nMax-Forwards: 2\r\nAccept: */*\r\nConnection: close\r\n\r\n",
         0},
        {"Max-Forwards 0 on OPTIONS", Pace::atOnce,
         "OPTIONS http://" + a + "/o HTTP/1.1\r\nHost: " + a + "\r\nMax-Forwards: 0\r\n\r\n", {}, {}, 0, false,
         kAnswer, false,
         "HTTP/1.1 200 OK\r\nAllow: GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH\r\n"
         "Content-Length: 0\r\nConnection: close\r\n\r\n"},
        {"Max-Forwards 0 on TRACE, with credentials", Pace::atOnce,
         "TRACE http://" + a + "/t HTTP/1.1\r\nHost: " + a +
             "\r\nMax-Forwards: 0\r\nAuthorization: Bearer x\r\nCookie: c=1\r\n"
             "Proxy-Authorization: Basic c2VjcmV0\r\nX-Seen: 1\r\n\r\n",
         {}, {}, 0, false, kAnswer, false,
         "HTTP/1.1 200 OK\r\nContent-Type: message/http\r\nContent-Length: " + QByteArray::number(traced.size()) +
             "\r\nConnection: close\r\n\r\n" + traced},
    };
}

TEST(CoreHttpForwarding, ARequestIsRefusedBeforeAnyOriginOrReachesItOnceAsTheCoreReadIt) {
    StandInCore core;
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    ASSERT_TRUE(core.start(tessiv::testing::standInDocument(mixedPort, QStringLiteral("forwarding-secret"),
                                                            {{QStringLiteral("A"), 1}})));
    const size_t count = rowsFor({}, {}).size();
    for (size_t i = 0; i < count; ++i) {
        // Both origins are this row's own: whatever reaches either is its doing.
        Origin origin(AF_INET);
        Origin origin6(AF_INET6);
        const Row row = rowsFor("127.0.0.1:" + QByteArray::number(origin.port()),
                                "[::1]:" + QByteArray::number(origin6.port()))[i];
        SCOPED_TRACE(row.name);
        (row.ipv6 ? origin6 : origin).answerWith(row.originAnswer, row.originKeepsOpen);
        const int fd = tessiv::testing::connectToMixedPort(mixedPort);
        ASSERT_GE(fd, 0);
        // All of it, even when the core refuses the head before the rest came.
        EXPECT_EQ(sendEverything(fd, row.first), row.first.size());
        QByteArray heard;
        if (row.pace == Pace::bodyAfterContinue) {
            char buffer[1024];
            for (ssize_t n = 0; !heard.contains("\r\n\r\n") && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                heard.append(buffer, n);
            }
            EXPECT_EQ(heard, kContinue);
        } else if (row.pace == Pace::tailAfterOriginRead) {
            EXPECT_TRUE(origin.waitForBytes(row.originBefore));
        }
        EXPECT_EQ(sendEverything(fd, row.rest), row.rest.size());
        heard += readToEnd(fd);
        ::close(fd);
        const OriginRecord record = (row.ipv6 ? origin6 : origin).finish();
        const OriginRecord other = (row.ipv6 ? origin : origin6).finish();
        EXPECT_EQ(other.connections, 0) << other.received.toStdString();

        if (row.pace == Pace::tailAfterOriginRead && row.atOrigin.isEmpty()) {
            // "Nothing at the origin" here: the start of the request went
            // on before the fault, but no whole request, no answer to it,
            // and a reset in place of its end.
            EXPECT_EQ(heard, kBadRequest + "<end>") << heard.toStdString();
            EXPECT_EQ(record.connections, 1);
            EXPECT_TRUE(record.requests.isEmpty()) << record.received.toStdString();
            EXPECT_EQ(record.ends, QByteArrayList{"reset"});
            EXPECT_FALSE(record.received.contains("smuggled")) << record.received.toStdString();
        } else if (row.atOrigin.isEmpty()) {
            EXPECT_EQ(heard, (row.heard.isEmpty() ? kBadRequest : row.heard) + "<end>") << heard.toStdString();
            EXPECT_EQ(record.connections, 0) << record.received.toStdString();
        } else {
            const QByteArray answer = (row.pace == Pace::bodyAfterContinue ? kContinue : QByteArray()) +
                                      (row.heard.isEmpty() ? kAnswerForwarded : row.heard);
            EXPECT_EQ(heard, answer + "<end>") << heard.toStdString();
            EXPECT_EQ(record.connections, 1);
            EXPECT_EQ(record.requests.size(), 1) << record.received.toStdString();
            EXPECT_EQ(record.received.toStdString(), row.atOrigin.toStdString());
            EXPECT_FALSE(holdsProxyOrHopField(record.received)) << record.received.toStdString();
            // The origin's connection ends with the answer, whether or not
            // the origin ends it: with a reset when it sent more.
            if (row.originKeepsOpen) {
                EXPECT_TRUE(record.ends == QByteArrayList{"end"} || record.ends == QByteArrayList{"reset"})
                    << record.ends.join(' ').toStdString();
            }
        }
    }
    EXPECT_EQ(core.terminate(), std::optional<int>(0));
}

// What a refused client sends on is read and dropped only so far: one that
// never stops sending is closed, not read for ever.
TEST(CoreHttpForwarding, ARefusedClientIsReadOnlySoFar) {
    StandInCore core;
    const int mixedPort = tessiv::testing::freeLoopbackPort();
    ASSERT_TRUE(core.start(tessiv::testing::standInDocument(mixedPort, QStringLiteral("forwarding-secret"),
                                                            {{QStringLiteral("A"), 1}})));
    const int fd = tessiv::testing::connectToMixedPort(mixedPort);
    ASSERT_GE(fd, 0);
    // Far beyond what the core drains and what socket buffers hold.
    const QByteArray sent = "POST http://127.0.0.1:9/ HTTP/1.1\r\nContent-Length : 67108864\r\n\r\n" +
                            QByteArray(64 * 1024 * 1024, 'b');
    EXPECT_LT(sendEverything(fd, sent), sent.size());
    ::close(fd);
    EXPECT_EQ(core.terminate(), std::optional<int>(0));
}

}  // namespace
