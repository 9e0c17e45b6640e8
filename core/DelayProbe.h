#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSslSocket>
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
// (every stand-in node forwards directly), then the test address is asked
// directly, once, and its answer's head is read under this core's bound on
// an answer's heads; the body is never read. The result is the delay until
// the final head, at least 1 ms, or the failing status.
class DelayProbe final : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        int status = 200;  // 200, 503 (failure) or 504 (time-out)
        qint64 delayMs = 0;
    };

    DelayProbe(QString server, int port, QUrl url, ExpectedStatus expected, int timeoutMs, QObject* parent);

    void start(std::function<void(Outcome)> done);

private:
    void fetch();
    void readHeads();
    void finish(int status);

    QString m_server;
    int m_port;
    QUrl m_url;
    ExpectedStatus m_expected;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    QTcpSocket m_socket;      // to the node's server
    QSslSocket m_origin;      // to the test address, encrypted for https
    QByteArray m_heads;       // what came of the answer's heads and is not yet read
    qsizetype m_scanned = 0;  // of m_heads, searched for a head's end
    qint64 m_headBytes = 0;   // taken from the origin, interim heads included
    std::function<void(Outcome)> m_done;
};

}  // namespace tessiv::core
