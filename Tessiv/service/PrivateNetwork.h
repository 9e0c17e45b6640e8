#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv::privatenetwork {

// Makes `manager` keep no cookie and no cache, follow no redirect and honour
// no remembered HSTS entry. Limits on time are the caller's own (Transfer):
// the network layer's time-out would end a reply with an abort of its own.
void seal(QNetworkAccessManager& manager);

// A request that reads from and leaves behind no cache entry, cookie or
// remembered credential, and follows no redirect. `ssl` replaces the default
// TLS settings (tests add their loopback CA there); the build's extra trusted
// authority, when it has one, is added to either; verification is never
// switched off.
QNetworkRequest request(const QUrl& url, const std::optional<QSslConfiguration>& ssl);

// Ends a transfer for good, at once and quietly, whatever its state or
// status: nothing more of it reaches its caller (not even what the network
// thread had already queued), nothing more is kept, and the network thread
// stops reading once the reply is deleted, from the event loop. The reply
// must not be used afterwards: hold it through a QPointer. Safe from inside
// the reply's own signals; a null reply is left alone.
void stop(QNetworkReply* reply);

// One transfer, from its request until its end, for a coroutine that reads
// it as it comes. The client gives it up with giveUp(); its idle limit, its
// limit on the whole transfer and a requested stop do so by themselves.
// Giving up, and destroying the Transfer, stop the reply (stop()).
class Transfer final {
public:
    enum class GivenUp { no, timedOut, cancelled, refused };

    Transfer(QNetworkReply* reply, std::chrono::milliseconds idleTimeout, std::chrono::milliseconds wholeTimeout,
             std::stop_token stop);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The reply while the transfer runs or after it ended by itself; null
    // once given up.
    QNetworkReply* reply() const { return m_reply.data(); }
    // Why the client gave it up; `no` while it runs or when it ended by itself.
    GivenUp givenUp() const { return m_givenUp; }
    // The first reason stays.
    void giveUp(GivenUp why);

    // Resumes the awaiting coroutine from the event loop, never from inside
    // a signal of the reply, once anything happened since it last resumed:
    // the head, data, the end, or the transfer being given up.
    class News {
    public:
        explicit News(Transfer& transfer) : m_transfer(transfer) {}
        bool await_ready() const { return m_transfer.m_news; }
        void await_suspend(std::coroutine_handle<> waiting) { m_transfer.m_waiting = waiting; }
        void await_resume() { m_transfer.m_news = false; }

    private:
        Transfer& m_transfer;
    };
    News news() { return News(*this); }

private:
    void note();

    // Owns the queued calls into this object, so that none outlives it.
    QObject m_context;
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QTimer m_whole;
    std::chrono::milliseconds m_idleTimeout;
    GivenUp m_givenUp = GivenUp::no;
    bool m_news = false;
    bool m_resumeQueued = false;
    std::coroutine_handle<> m_waiting;
    // Last, so that it goes first: its destruction waits for a stop being
    // requested on another thread meanwhile.
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};

}  // namespace tessiv::privatenetwork
