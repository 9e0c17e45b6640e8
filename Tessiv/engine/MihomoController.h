#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stop_token>

namespace tessiv {

// The controller of one running core: its socket and this launch's bearer
// secret. Every call is one HTTP/1.0 exchange on a connection of its own.
struct MihomoController {
    QString path;
    QString secret;

    // The complete request: head (UTF-8) and body. Content type and length
    // go on every request, also with an empty body.
    QByteArray requestData(const QString& method, const QString& target, const QByteArray& body = {}) const;

    // Sends one request and returns the reply body. Throws
    // MihomoEngineError(controllerUnavailable) for connection, reply and
    // time-out failures, UnixHTTPStatusError for a status outside 200..299,
    // and Cancelled once `stop` is requested (before the start: nothing opened).
    QCoro::Task<QByteArray> request(QString method, QString target, QByteArray body,
                                    std::chrono::milliseconds timeout, std::stop_token stop = {}) const;
};

}  // namespace tessiv
