#include "engine/MihomoController.h"

#include "engine/UnixHTTPRequest.h"
#include "ui/Cancellation.h"

#include <QMetaObject>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace tessiv {
namespace {

// Requests may be finishing inside their own socket callbacks when the
// awaiting coroutine resumes, so they go on the next turn of the loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

QByteArray MihomoController::requestData(const QString& method, const QString& target, const QByteArray& body) const {
    const QString head = method + QLatin1Char(' ') + target + QStringLiteral(" HTTP/1.0\r\n") +
                         QStringLiteral("Host: localhost\r\n") + QStringLiteral("Connection: close\r\n") +
                         QStringLiteral("Authorization: Bearer ") + secret + QStringLiteral("\r\n") +
                         QStringLiteral("Content-Type: application/json\r\n") + QStringLiteral("Content-Length: ") +
                         QString::number(body.size()) + QStringLiteral("\r\n\r\n");
    return head.toUtf8() + body;
}

QCoro::Task<QByteArray> MihomoController::request(QString method, QString target, QByteArray body,
                                                  std::chrono::milliseconds timeout, std::stop_token stop) const {
    throwIfCancelled(stop);
    const std::unique_ptr<UnixHTTPRequest, DeleteLater> exchange(
        new UnixHTTPRequest(path, requestData(method, target, body), timeout));
    UnixHTTPRequest* raw = exchange.get();
    // The stop may come from any thread; the request lives on this one.
    const std::stop_callback onStop(stop, [raw] {
        QMetaObject::invokeMethod(raw, &UnixHTTPRequest::cancel, Qt::QueuedConnection);
    });
    raw->start();
    if (!raw->isFinished()) co_await qCoro(raw, &UnixHTTPRequest::finished);
    co_return raw->result();
}

}  // namespace tessiv
