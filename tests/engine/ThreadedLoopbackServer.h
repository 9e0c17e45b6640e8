#pragma once

#include <QByteArray>

#include <functional>
#include <thread>

namespace tessiv::testing {

// A loopback TCP server on its own thread (epoll), for many clients at once.
// Every connection keeps the bytes it received; `answer` takes what it can
// answer from them and returns the reply to send. `greeting`, when given,
// goes to each client as it connects, before any reply. A connection ends
// when its client closes, or as `then` says once it has sent a reply.
class ThreadedLoopbackServer {
public:
    using Answer = std::function<QByteArray(QByteArray& received)>;
    // What a connection does after its first reply.
    struct Then {
        bool close = false;  // ends the connection
        // Else, when given, sent over and over until the client closes, up to
        // kMaxRepeatedBytes, so that a client that keeps it all stays bounded.
        QByteArray repeated;
    };
    static constexpr qint64 kMaxRepeatedBytes = 256 * 1024 * 1024;

    explicit ThreadedLoopbackServer(Answer answer, QByteArray greeting = {});
    ThreadedLoopbackServer(Answer answer, QByteArray greeting, Then then);
    ~ThreadedLoopbackServer();
    ThreadedLoopbackServer(const ThreadedLoopbackServer&) = delete;
    ThreadedLoopbackServer& operator=(const ThreadedLoopbackServer&) = delete;

    int port() const { return m_port; }

    // Sends back whatever it receives.
    static QByteArray echo(QByteArray& received);

private:
    void run();

    Answer m_answer;
    QByteArray m_greeting;
    Then m_then;
    int m_listener = -1;
    int m_stop = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A blocking TCP connection to a loopback port, or -1.
int connectLoopback(int port);

}  // namespace tessiv::testing
