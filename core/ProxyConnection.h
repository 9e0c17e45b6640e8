#pragma once

#include "EventLoop.h"
#include "HttpBody.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <array>
#include <cstdint>

namespace tessiv::core {

class MixedPortServer;

// A splice pipe, lent to one direction of a connection while bytes are in it.
struct SplicePipe {
    int read = -1;
    int write = -1;
    int capacity = 0;
    bool grown = false;  // asked to grow once; not asked again
    bool isValid() const { return read >= 0; }
};

struct TrafficCounters {
    qint64 up = 0;    // client to destination
    qint64 down = 0;  // destination to client
};

// One client of the mixed port: a SOCKS5 (first byte 0x05) or HTTP proxy
// handshake, a direct connection to the destination, then a relay of both
// directions with the bytes counted. A burst that fits the server's copy
// buffer is read and sent on at once; a larger one goes on through a kernel
// pipe (splice). An idle tunnel holds its two sockets only: a direction
// borrows a pipe from the server while bytes are in it.
class ProxyConnection final : public QObject {
    Q_OBJECT
public:
    // `refuse`: the server has no room for another tunnel, so the client's
    // handshake is answered with an error.
    ProxyConnection(int clientFd, MixedPortServer& server, bool refuse, QObject* parent);
    ~ProxyConnection() override;
    ProxyConnection(const ProxyConnection&) = delete;
    ProxyConnection& operator=(const ProxyConnection&) = delete;

    // Ends the connection at once (the controller's DELETE /connections).
    void close();

Q_SIGNALS:
    void closed();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Phase { Greeting, SocksRequest, HttpHead, Connecting, Relaying, Closed };
    struct Direction {
        int from = -1;
        int to = -1;
        SplicePipe pipe;
        qint64 inPipe = 0;
        QByteArray prefix;  // bytes to send before the relay (the rewritten request head)
        QByteArray copied;  // bytes read without a pipe, waiting to be sent
        bool sourceEnded = false;
        // The source may hold bytes: set by its readable edges, cleared when
        // it says "would block", so no read is tried on a drained socket.
        bool readable = false;
        // The destination said "would block": nothing is written until its
        // writable edge.
        bool blocked = false;
        // The source's peer has ended its side: its last bytes are already
        // queued, so a short read comes right before the end.
        bool peerClosed = false;
        // A copy filled the whole buffer: the rest of this burst is spliced.
        bool bulk = false;
        // The source may stand at an urgent mark, where a splice stops and a
        // short read ends early: it is read with recv, which steps over the
        // mark, until it would block.
        bool urgent = false;
        // The source failed (its peer reset it): once the destination has
        // every byte read before, it is reset too.
        bool sourceReset = false;
        // Every byte is handed on after a reset: the destination's reset is due.
        bool resetDue = false;
        // A forwarded message's body: what its source sends after it is dropped.
        HttpBody* body = nullptr;
        // Bytes read from the source with no destination left for them.
        qint64 dropped = 0;
        bool done = false;
        qint64* counter = nullptr;
        qint64 handed = 0;  // bytes its destination has taken
    };

    void clientEvents(std::uint32_t events);
    void upstreamEvents(std::uint32_t events);
    // An edge of one socket while relaying: `reading` reads from it, `writing` writes to it.
    void relayEvents(std::uint32_t events, Direction& reading, Direction& writing);
    void readHandshake();
    bool handleSocks();
    // The head, whose blank line starts at `end`, is in m_buffer.
    bool handleHttp(qsizetype end);
    void connectTo(const QString& host, int port);
    void connectToHostAddress(const QHostAddress& address, int port);
    void connectToAddress(const QByteArray& address, int family, int port);
    void upstreamConnected();
    void fail(const QByteArray& reply);
    QByteArray unavailableReply() const;
    void startRelay();
    void pump(Direction& direction);
    void fill(Direction& d, bool& progressed);
    void copy(Direction& d, bool& progressed);
    void drain(Direction& d, bool& progressed);
    // The destination of `d` took `count` more bytes.
    static void handedOn(Direction& d, qint64 count);
    Direction& other(const Direction& d) { return &d == &m_directions[0] ? m_directions[1] : m_directions[0]; }
    // The socket `d` reads from has failed.
    void sourceFailed(Direction& d);
    // Answers the client with `reply` in place of the origin, which hears
    // nothing more; the client then reads that answer whole: its side is
    // ended, and what it still sends is read and dropped until its end. A
    // client that already has part of the origin's answer is reset instead.
    void answerInstead(const QByteArray& reply);
    // Reads the origin's answer heads in `bytes`, and the start of its body
    // after the final one; `written` gets what goes on to the client. False
    // when the answer is refused.
    bool readAnswerHead(QByteArrayView bytes, QByteArray& written);
    // Takes `bytes` as the next part of the body `d` carries; they become
    // what goes on of them (`storage` holds them when written again).
    // False when the body cannot be read on.
    bool passBody(Direction& d, QByteArrayView& bytes, QByteArray& storage);
    // The origin's answer is complete by its own framing: the origin's
    // connection goes, and the client's side is ended.
    void endAnswer();
    // From a reset or a refusal on, the tunnel has kResetPatienceMs to end;
    // then whatever it still holds goes, and each reset is passed on.
    void startGivingUp();
    void giveUp();
    // Ends the tunnel once both directions are over, passing a reset on
    // once its destination has taken every byte; `timed` for the check of
    // m_resetTimer.
    void settle(bool timed = false);
    // A reset waits for `queued` bytes to be acknowledged: sets the next check.
    void awaitAcknowledgement(int queued, bool timed);
    void stopTimer(int& timer);
    void releasePipe(Direction& d);
    bool sendAll(int fd, QByteArray& bytes);
    // Bytes of `bytes` the socket took (0 when it would block), or -1 on an error.
    static qsizetype sendSome(int fd, QByteArrayView bytes);

    MixedPortServer& m_server;
    int m_client = -1;
    int m_upstream = -1;
    bool m_refuse = false;
    Phase m_phase = Phase::Greeting;
    bool m_socks = false;
    // Readable edges of each socket seen before the relay starts.
    bool m_clientReadable = false;
    bool m_upstreamReadable = false;
    bool m_clientFailed = false;  // the client's socket failed before the relay began
    QByteArray m_buffer;
    QByteArray m_reply;  // the handshake answer once the destination is reached
    EventLoop::Watcher m_clientWatcher;
    EventLoop::Watcher m_upstreamWatcher;
    EventLoop::Watcher m_resumeWatcher;
    int m_handshakeTimer = 0;  // a timer of this object's own: none to create and connect a tunnel
    // Checks a socket's unacknowledged bytes until a reset may follow them,
    // less often while the peer takes none of them.
    int m_resetTimer = 0;
    int m_resetCheckMs = 0;
    int m_resetQueued = -1;
    // Ends a tunnel that a reset or a refusal ended, whatever its peers do.
    int m_giveUpTimer = 0;
    HttpBody m_requestBody;
    // A forwarded request's answer: its final head has not all come yet.
    bool m_readsAnswer = false;
    bool m_headRequest = false;  // the answer to a HEAD has no body
    QByteArray m_answerHead;     // answer bytes read before the final head's end
    qint64 m_interimBytes = 0;   // interim (1xx) heads written for the client
    HttpBody m_answerBody;
    bool m_skippedEmptyLine = false;
    std::array<Direction, 2> m_directions;
};

}  // namespace tessiv::core
