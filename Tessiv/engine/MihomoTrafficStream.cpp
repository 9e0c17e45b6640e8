/*
 * Reads an HTTP reply from a Unix socket and hands the rates in its body to one awaiting
 * coroutine. open() queues start(), which sends the request; received bytes pass through consume()
 * until the head is complete, then through consumeFrames(), and deliver() stores the newest rate
 * for next(). Each way of ending goes through finish(), which takes effect once. m_waiter holds a
 * single coroutine, so only one next() may wait at a time.
 */
#include "engine/MihomoTrafficStream.h"

#include "ui/Cancellation.h"

#include <QMetaObject>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <limits>

namespace tessiv {
namespace {

using StreamError = MihomoTrafficStream::StreamError;

std::exception_ptr streamError(StreamError::Kind kind) { return std::make_exception_ptr(StreamError(kind)); }

std::optional<qint64> rate(const nlohmann::json& record, const char* key) {
    const auto value = record.find(key);
    if (value == record.end() || !value->is_number_integer()) return std::nullopt;
    // The JSON library stores non-negative parsed integers as unsigned. A value such as
    // 9223372036854775808 would turn negative in the cast, so it is refused first.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(unsignedValue);
    }
    return value->get<std::int64_t>();
}

}  // namespace

const char* MihomoTrafficStream::StreamError::what() const noexcept {
    switch (m_kind) {
        case Kind::unavailable: return "unavailable";
        case Kind::invalidResponse: return "invalidResponse";
        case Kind::timedOut: return "timedOut";
    }
    return "StreamError";
}

std::shared_ptr<MihomoTrafficStream> MihomoTrafficStream::open(const QString& path, const QByteArray& request) {
    std::shared_ptr<MihomoTrafficStream> stream(new MihomoTrafficStream(path, request));
    // Queued, so the caller already holds the stream before a failure to connect can end it.
    QMetaObject::invokeMethod(stream.get(), &MihomoTrafficStream::start, Qt::QueuedConnection);
    return stream;
}

MihomoTrafficStream::MihomoTrafficStream(QString path, QByteArray request)
    : m_path(std::move(path)), m_request(std::move(request)) {
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, [this] { finish(streamError(StreamError::Kind::timedOut)); });
    connect(&m_connection, &UnixSocketConnection::sent, this, [this] { m_connection.startReceiving(kReceiveSize); });
    connect(&m_connection, &UnixSocketConnection::failed, this,
            [this] { finish(streamError(StreamError::Kind::unavailable)); });
    connect(&m_connection, &UnixSocketConnection::received, this, &MihomoTrafficStream::consume);
    // The reply has no regular end, so a close by the other side counts as an error too.
    connect(&m_connection, &UnixSocketConnection::ended, this,
            [this] { finish(streamError(StreamError::Kind::unavailable)); });
}

MihomoTrafficStream::~MihomoTrafficStream() = default;

void MihomoTrafficStream::start() {
    // cancel() may have run before this queued call; then no connection is opened.
    if (m_ended) return;
    // Started before connecting, so one timeout covers the connection, the request, the head and
    // the first line.
    m_watchdog.start(kIdleTimeoutMs);
    if (!m_connection.open(m_path)) return finish(streamError(StreamError::Kind::unavailable));
    m_connection.send(m_request);
}

void MihomoTrafficStream::cancel() { finish(nullptr); }

void MihomoTrafficStream::consume(const QByteArray& bytes) {
    if (m_ended) return;
    try {
        if (m_foundHeaders) return consumeFrames(bytes);
        m_headers += bytes;
        const qsizetype boundary = m_headers.indexOf("\r\n\r\n");
        if (boundary < 0) {
            if (m_headers.size() >= kMaxHead) throw StreamError(StreamError::Kind::invalidResponse);
            return;
        }
        // The limit is tested again because one chunk can jump past it: after 8000 bytes without a
        // boundary, the next 4096 may put it at 9000.
        if (boundary > kMaxHead) throw StreamError(StreamError::Kind::invalidResponse);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString head = utf8(QByteArrayView(m_headers).first(boundary));
        if (utf8.hasError()) throw StreamError(StreamError::Kind::invalidResponse);
        const QStringList lines = head.split(QStringLiteral("\r\n"));
        // Empty parts are skipped and the reason phrase is not needed, so "HTTP/1.1 200" is
        // enough.
        const QStringList status = lines.front().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (status.size() < 2 || (status[0] != QLatin1String("HTTP/1.0") && status[0] != QLatin1String("HTTP/1.1")) ||
            status[1] != QLatin1String("200")) {
            throw StreamError(StreamError::Kind::invalidResponse);
        }
        // A body in a transfer coding is never read.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].toLower().startsWith(QLatin1String("transfer-encoding:"))) {
                throw StreamError(StreamError::Kind::invalidResponse);
            }
        }
        m_foundHeaders = true;
        // The 4 skips the blank line's "\r\n\r\n". Bytes behind it in the same chunk already
        // belong to the body and must not be lost.
        const QByteArray rest = m_headers.mid(boundary + 4);
        m_headers.clear();
        consumeFrames(rest);
    } catch (const StreamError&) {
        // The parsing steps report bad input by throwing, and it is caught here so that no
        // StreamError leaves the slot.
        finish(std::current_exception());
    }
}

void MihomoTrafficStream::consumeFrames(QByteArrayView bytes) {
    while (!bytes.isEmpty() && !m_ended) {
        const qsizetype newline = bytes.indexOf('\n');
        // An unfinished line waits in m_frame for the next chunk: {"up":1, followed by "down":2}
        // and a newline gives one rate.
        if (newline < 0) return appendFrameBytes(bytes);
        appendFrameBytes(bytes.first(newline));
        bytes = bytes.sliced(newline + 1);
        // Tested on the joined line, so a carriage return is found even when its newline came in a
        // later chunk.
        if (m_frame.endsWith('\r')) m_frame.chop(1);
        const auto rates = parseLine(m_frame);
        if (!rates) throw StreamError(StreamError::Kind::invalidResponse);
        m_frame.clear();
        // Only a complete, valid line restarts the timeout; bytes trickling in without a newline
        // do not.
        m_watchdog.start(kIdleTimeoutMs);
        deliver(*rates);
    }
}

void MihomoTrafficStream::appendFrameBytes(QByteArrayView bytes) {
    // Checked before appending, so m_frame stays within 1024 bytes even if no newline ever comes.
    if (m_frame.size() + bytes.size() > kMaxLine) throw StreamError(StreamError::Kind::invalidResponse);
    m_frame += bytes;
}

std::optional<NetworkRates> MihomoTrafficStream::parseLine(const QByteArray& line) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object. A blank line
    // therefore counts as invalid too.
    const auto record = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (!record.is_object()) return std::nullopt;
    const auto up = rate(record, "up");
    const auto down = rate(record, "down");
    if (!up || !down || *up < 0 || *down < 0) return std::nullopt;
    return NetworkRates{*up, *down};
}

void MihomoTrafficStream::deliver(const NetworkRates& rates) {
    m_latest = rates;  // an unread older rate is replaced
    wakeConsumer();
}

void MihomoTrafficStream::finish(std::exception_ptr error) {
    // The first ending wins: a later timeout or cancel() cannot replace its error.
    if (m_ended) return;
    m_ended = true;
    m_error = std::move(error);
    m_watchdog.stop();
    m_connection.close();
    wakeConsumer();
}

void MihomoTrafficStream::wakeConsumer() {
    if (!m_waiter) return;
    // Resumed on the next turn of the loop, never inside a socket callback.
    const auto waiter = std::exchange(m_waiter, nullptr);
    QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

bool MihomoTrafficStream::Awaiter::await_ready() const noexcept { return stream.m_latest || stream.m_ended; }

void MihomoTrafficStream::Awaiter::await_suspend(std::coroutine_handle<> handle) { stream.m_waiter = handle; }

std::optional<NetworkRates> MihomoTrafficStream::Awaiter::await_resume() {
    // A waiting rate goes out before the end is reported. The error is not cleared, so further
    // calls to next() throw it again.
    if (stream.m_latest) return std::exchange(stream.m_latest, std::nullopt);
    if (stream.m_error) std::rethrow_exception(stream.m_error);
    return std::nullopt;
}

QCoro::Task<std::optional<NetworkRates>> MihomoTrafficStream::next(std::stop_token stop) {
    if (stop.stop_requested()) {
        cancel();
        co_return std::nullopt;
    }
    // The callback runs on the thread that requests the stop, so it only queues cancel() for the
    // object's own thread. The stream must outlive this task, which keeps using it.
    const std::stop_callback onStop(stop, [this] {
        QMetaObject::invokeMethod(this, &MihomoTrafficStream::cancel, Qt::QueuedConnection);
    });
    auto rates = co_await Awaiter{*this};
    // A stop ends the stream without an error, even with a rate waiting.
    if (stop.stop_requested()) {
        // The queued cancel() may not have run yet; a second one has no effect.
        cancel();
        co_return std::nullopt;
    }
    co_return rates;
}

}  // namespace tessiv
