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

// One transfer, from its request until its end, whose body a coroutine takes
// whole, within a limit. The transfer reads the body as it comes and is
// given up at once, the reply stopped (stop()), when its head is refused,
// its body outgrows the limit, it is idle or runs too long, or a stop is
// requested; a failure of the network layer stops it just as soon. Destroying
// the Transfer stops the reply too.
class Transfer final {
public:
    enum class GivenUp { no, timedOut, cancelled, refused, tooLarge };
    // Judges the head the moment it is in, before any of the body is taken
    // in: even a decompression of the body would be one failure too many.
    using HeadCheck = std::function<bool(const QNetworkReply& reply)>;

    struct Limits {
        std::chrono::milliseconds idle;
        std::chrono::milliseconds whole;
        qint64 body;
    };

    Transfer(QNetworkReply* reply, Limits limits, std::stop_token stop, HeadCheck headAcceptable = {});
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Why the client gave it up; `no` while it runs or when it ended by itself.
    GivenUp givenUp() const { return m_givenUp; }
    // The network layer's failure, if it failed before it was given up.
    QNetworkReply::NetworkError failure() const { return m_failure; }
    // Whether a head with an HTTP status came.
    bool answered() const { return m_answered; }
    // Given up, failed, or the whole body in.
    bool isOver() const { return m_givenUp != GivenUp::no || m_failure != QNetworkReply::NoError || m_complete; }
    // The body read so far; all of it once the transfer is complete.
    QByteArray takeBody() { return std::move(m_body); }

    // Resumes the awaiting coroutine from the event loop, never from inside
    // a signal of the reply, once anything happened since it last resumed.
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
    void giveUp(GivenUp why);
    void take();
    void end();
    void note();

    // Owns the queued calls into this object, so that none outlives it.
    QObject m_context;
    QPointer<QNetworkReply> m_reply;
    HeadCheck m_headAcceptable;
    Limits m_limits;
    QTimer m_idle;
    QTimer m_whole;
    QByteArray m_body;
    GivenUp m_givenUp = GivenUp::no;
    QNetworkReply::NetworkError m_failure = QNetworkReply::NoError;
    bool m_answered = false;
    bool m_complete = false;
    bool m_reading = false;
    bool m_news = false;
    bool m_resumeQueued = false;
    std::coroutine_handle<> m_waiting;
    // Last, so that it goes first: its destruction waits for a stop being
    // requested on another thread meanwhile.
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};

}  // namespace tessiv::privatenetwork
