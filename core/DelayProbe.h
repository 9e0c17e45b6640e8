#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessiv::core {

// Statuses a probe accepts: "200-299", "204", "200/204" or "200,204-206";
// nothing given accepts every status.
class ExpectedStatus {
public:
    static std::optional<ExpectedStatus> parse(const QString& text);
    bool accepts(int status) const;

private:
    QList<std::pair<int, int>> m_ranges;
};

// One delay measurement: the node's server must accept a TCP connection
// (every stand-in node forwards directly), then the test address is fetched
// directly. The result is a delay of at least 1 ms, or the failing status.
class DelayProbe final : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        int status = 200;  // 200, 503 (failure) or 504 (time-out)
        qint64 delayMs = 0;
    };

    DelayProbe(QNetworkAccessManager& network, QString server, int port, QUrl url, ExpectedStatus expected,
               int timeoutMs, QObject* parent);

    void start(std::function<void(Outcome)> done);

private:
    void fetch();
    void finish(int status);

    QNetworkAccessManager& m_network;
    QString m_server;
    int m_port;
    QUrl m_url;
    ExpectedStatus m_expected;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QTcpSocket m_socket;
    QPointer<QNetworkReply> m_reply;
    std::function<void(Outcome)> m_done;
};

}  // namespace tessiv::core
