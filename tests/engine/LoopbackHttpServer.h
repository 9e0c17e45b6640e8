#pragma once

#include <QByteArrayList>
#include <QTcpServer>

namespace tessiv::testing {

// A small HTTP/1.1 server on 127.0.0.1 for probes and downloads:
//   /generate_204  answers 204 after the configured pause,
//   /bytes/<n>     answers 200 with n bytes of a fixed pattern,
//   /status/<c>    answers status c; anything else 404.
// Every answer closes the connection.
class LoopbackHttpServer final : public QTcpServer {
    Q_OBJECT
public:
    explicit LoopbackHttpServer(QObject* parent = nullptr);

    void setPauseMs(int pauseMs) { m_pauseMs = pauseMs; }
    int port() const { return serverPort(); }
    QString url(const QString& path) const;
    const QByteArrayList& requestLines() const { return m_requestLines; }

    // The bytes /bytes/<n> sends.
    static QByteArray pattern(qint64 size);

private:
    void serve(QTcpSocket* socket, const QByteArray& requestLine);

    int m_pauseMs = 0;
    QByteArrayList m_requestLines;
};

}  // namespace tessiv::testing
