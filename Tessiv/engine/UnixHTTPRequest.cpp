/*
 * Carries one request over a Unix socket as a chain of signals. start() arms the timer, opens the
 * socket and sends; once the bytes are out, reading begins, and each received chunk is added to
 * m_response, which is decoded again from its first byte. The first outcome, be it a body, a bad
 * status, a time-out, a socket failure or a cancel, goes through finish(), which stores it, shuts
 * the socket and emits finished(). Later ones are dropped there, so the signal comes once.
 */
#include "engine/UnixHTTPRequest.h"

#include "engine/MihomoEngineError.h"
#include "engine/UnixHTTPStatusError.h"
#include "ui/Cancellation.h"

#include <QStringDecoder>

#include <limits>

namespace tessiv {
namespace {

std::exception_ptr unavailable() {
    return std::make_exception_ptr(MihomoEngineError(MihomoEngineError::Kind::controllerUnavailable));
}

// A decimal integer: an optional sign, then one digit or more, within 64 bits.
std::optional<qint64> decimal(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    bool negative = false;
    if (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int digit = c.unicode() - '0';
        // Tests before multiplying, so value never overflows. With 922337203685477580 read and 8
        // next, the bound is 922337203685477579 and the text is refused; a next digit of 7 still
        // fits. The sign is applied last, so the lowest qint64 is refused too.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

UnixHTTPRequest::UnixHTTPRequest(QString path, QByteArray data, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_data(std::move(data)), m_timeout(timeout) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { fail(unavailable()); });
    connect(&m_connection, &UnixSocketConnection::sent, this,
            [this] { m_connection.startReceiving(kReceiveSize); });
    connect(&m_connection, &UnixSocketConnection::failed, this, [this] { fail(unavailable()); });
    connect(&m_connection, &UnixSocketConnection::received, this, &UnixHTTPRequest::receive);
    connect(&m_connection, &UnixSocketConnection::ended, this, [this] {
        if (m_response.isEmpty()) return fail(unavailable());
        decode(true);
    });
}

void UnixHTTPRequest::start() {
    if (m_cancelled) return fail(std::make_exception_ptr(Cancelled()));
    if (isFinished()) return;
    m_timer.start(m_timeout);
    // open() reports failure by its result and not by a signal. finished() can therefore be
    // emitted before start() returns, so listeners must be connected first.
    if (!m_connection.open(m_path)) return fail(unavailable());
    m_connection.send(m_data);
}

void UnixHTTPRequest::cancel() {
    m_cancelled = true;
    fail(std::make_exception_ptr(Cancelled()));
}

QByteArray UnixHTTPRequest::result() const {
    Q_ASSERT(m_outcome);
    if (m_outcome->error) std::rethrow_exception(m_outcome->error);
    return m_outcome->body;
}

void UnixHTTPRequest::receive(const QByteArray& bytes) {
    if (isFinished()) return;
    m_response += bytes;
    if (m_response.size() > kMaxResponse) return fail(unavailable());
    decode(false);
}

void UnixHTTPRequest::decode(bool closed) {
    if (isFinished()) return;
    if (auto outcome = decodeResponse(m_response, closed)) finish(std::move(*outcome));
}

void UnixHTTPRequest::fail(std::exception_ptr error) { finish(Outcome{{}, std::move(error)}); }

void UnixHTTPRequest::finish(Outcome outcome) {
    if (isFinished()) return;
    // Set before the socket closes and the signal goes out, so isFinished() is true and result()
    // is ready for whoever handles finished().
    m_outcome = std::move(outcome);
    m_timer.stop();
    m_connection.close();
    m_response.clear();
    Q_EMIT finished();
}

std::optional<UnixHTTPRequest::Outcome> UnixHTTPRequest::decodeResponse(const QByteArray& response, bool closed) {
    // Too few bytes mean wait while the peer may still send, and a failure once it has closed.
    const auto waitOrFail = [closed]() -> std::optional<Outcome> {
        if (closed) return Outcome{{}, unavailable()};
        return std::nullopt;
    };
    const qsizetype boundary = response.indexOf("\r\n\r\n");
    if (boundary < 0) return waitOrFail();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString head = utf8(QByteArrayView(response).first(boundary));
    if (utf8.hasError()) return waitOrFail();

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    const QStringList status = lines.front().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const std::optional<qint64> code = status.size() >= 2 ? decimal(status[1]) : std::nullopt;
    if (!code) return Outcome{{}, unavailable()};
    if (*code < 200 || *code > 299) return Outcome{{}, std::make_exception_ptr(UnixHTTPStatusError(*code))};
    // These two statuses carry no body, so the exchange ends here without waiting for a length or
    // a close.
    if (*code == 204 || *code == 205) return Outcome{};

    const QByteArray body = response.mid(boundary + 4);
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].toLower().startsWith(QLatin1String("content-length:"))) continue;
        QStringView value = QStringView(lines[i]).mid(15);
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t'))) {
            value = value.mid(1);
        }
        while (!value.isEmpty() && (value.back() == QLatin1Char(' ') || value.back() == QLatin1Char('\t'))) {
            value.chop(1);
        }
        length = decimal(value);
        break;
    }
    // With a length of 5, a body of 3 bytes waits, or fails on a close, and one of 7 gives its
    // first 5. A length that is missing, negative or unreadable falls through, and the body then
    // runs to the close.
    if (length && *length >= 0) {
        if (body.size() >= *length) return Outcome{body.left(qsizetype(*length)), nullptr};
        return waitOrFail();
    }
    if (closed) return Outcome{body, nullptr};
    return std::nullopt;
}

}  // namespace tessiv
