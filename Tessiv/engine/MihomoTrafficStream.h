#pragma once

#include "engine/NetworkRates.h"
#include "engine/UnixSocketConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace tessiv {

// The core's live traffic rates: one connection to the controller socket,
// the request sent once, the reply's head checked, then one JSON line per
// rate. A latest-value channel: a consumer that falls behind sees only the
// newest rate. It ends once: by the consumer (no error), or with StreamError.
class MihomoTrafficStream final : public QObject {
    Q_OBJECT
public:
    class StreamError final : public std::exception {
    public:
        enum class Kind { unavailable, invalidResponse, timedOut };
        explicit StreamError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    static constexpr qsizetype kReceiveSize = 4096;
    static constexpr qsizetype kMaxHead = 8192;
    static constexpr qsizetype kMaxLine = 1024;
    static constexpr int kIdleTimeoutMs = 6000;

    // Opens the stream in the background; nothing is thrown here.
    static std::shared_ptr<MihomoTrafficStream> open(const QString& path, const QByteArray& request);

    ~MihomoTrafficStream() override;

    // The next rate; nothing once the stream ended without an error; throws
    // StreamError when it ended with one. A stop request ends the stream
    // (closing its connection) and makes this return nothing.
    QCoro::Task<std::optional<NetworkRates>> next(std::stop_token stop = {});

    // Ends the stream from the consumer's side, without an error.
    void cancel();

    // One body line as a rate (pure); nothing when it is not a traffic record.
    static std::optional<NetworkRates> parseLine(const QByteArray& line);

private:
    MihomoTrafficStream(QString path, QByteArray request);

    struct Awaiter {
        MihomoTrafficStream& stream;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        std::optional<NetworkRates> await_resume();
    };

    void start();
    void consume(const QByteArray& bytes);
    void consumeFrames(QByteArrayView bytes);
    void appendFrameBytes(QByteArrayView bytes);
    void deliver(const NetworkRates& rates);
    void finish(std::exception_ptr error);
    void wakeConsumer();

    QString m_path;
    QByteArray m_request;
    UnixSocketConnection m_connection;
    QTimer m_watchdog;
    bool m_foundHeaders = false;
    QByteArray m_headers;
    QByteArray m_frame;
    bool m_ended = false;
    std::exception_ptr m_error;
    std::optional<NetworkRates> m_latest;
    std::coroutine_handle<> m_waiter;
};

}  // namespace tessiv
