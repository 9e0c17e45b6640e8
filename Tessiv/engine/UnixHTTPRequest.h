#pragma once

#include "engine/UnixSocketConnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>

namespace tessiv {

// One HTTP/1.0 exchange with the core's controller on a connection of its
// own: the request goes out in one piece, the reply is read until the core
// closes or the announced length has arrived. Never reused.
class UnixHTTPRequest final : public QObject {
    Q_OBJECT
public:
    // What the bytes received so far amount to: nothing yet (keep reading),
    // a body, or a failure (UnixHTTPStatusError or controllerUnavailable).
    struct Outcome {
        QByteArray body;
        std::exception_ptr error;
    };

    static constexpr qsizetype kReceiveSize = 32768;
    static constexpr qsizetype kMaxResponse = 2 * 1024 * 1024;

    UnixHTTPRequest(QString path, QByteArray data, std::chrono::milliseconds timeout, QObject* parent = nullptr);

    // Opens the connection and sends the request; the time-out counts from here.
    void start();
    // Ends the exchange with tessiv::Cancelled; a cancel before start()
    // means start() opens nothing.
    void cancel();

    bool isFinished() const { return m_outcome.has_value(); }
    // The body, or throws the failure. Only once finished.
    QByteArray result() const;

    // Decodes a reply (pure): nothing while more bytes are needed.
    static std::optional<Outcome> decodeResponse(const QByteArray& response, bool closed);

Q_SIGNALS:
    void finished();

private:
    void receive(const QByteArray& bytes);
    void decode(bool closed);
    void finish(Outcome outcome);
    void fail(std::exception_ptr error);

    QString m_path;
    QByteArray m_data;
    std::chrono::milliseconds m_timeout;
    bool m_cancelled = false;
    QByteArray m_response;
    UnixSocketConnection m_connection;
    QTimer m_timer;
    std::optional<Outcome> m_outcome;
};

}  // namespace tessiv
