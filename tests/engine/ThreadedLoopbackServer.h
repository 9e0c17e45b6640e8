#pragma once

#include <QByteArray>

#include <functional>
#include <thread>

namespace tessiv::testing {

// A loopback TCP server on its own thread (epoll), for many clients at once.
// Every connection keeps the bytes it received; `answer` takes what it can
// answer from them and returns the reply to send. `greeting`, when given,
// goes to each client as it connects, before any reply. A connection ends
// when its client closes.
class ThreadedLoopbackServer {
public:
    using Answer = std::function<QByteArray(QByteArray& received)>;

    explicit ThreadedLoopbackServer(Answer answer, QByteArray greeting = {});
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
    int m_listener = -1;
    int m_stop = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A blocking TCP connection to a loopback port, or -1.
int connectLoopback(int port);

}  // namespace tessiv::testing
