#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QString>

namespace tessiv::testing {

// A Unix-socket server that plays a script to every client: once the request
// head has arrived it sends the given pieces one event-loop turn (or a chosen
// pause) apart, then closes or keeps the connection open.
class ScriptedUnixServer final : public QObject {
    Q_OBJECT
public:
    struct Piece {
        QByteArray bytes;
        int pauseMs = 0;  // before this piece
    };
    struct Script {
        QList<Piece> pieces;
        bool closeAtEnd = true;
        bool answer = true;  // false: accept and stay silent
    };

    explicit ScriptedUnixServer(const QString& path, QObject* parent = nullptr);
    ~ScriptedUnixServer() override;

    void setScript(Script script) { m_script = std::move(script); }

    QString path() const { return m_path; }
    int connections() const { return m_connections; }
    // Every request head (and body as far as it came) received, in order.
    const QList<QByteArray>& requests() const { return m_requests; }
    // Closes every client connection still open.
    void closeClients();

Q_SIGNALS:
    // A client's request head has come in (and its script, if any, started).
    void requestArrived();

private:
    void play(QLocalSocket* socket, qsizetype index);

    QString m_path;
    QLocalServer m_server;
    Script m_script;
    int m_connections = 0;
    QList<QByteArray> m_requests;
    QList<QPointer<QLocalSocket>> m_clients;
};

// Splits bytes into pieces at the given offsets.
QList<ScriptedUnixServer::Piece> splitAt(const QByteArray& bytes, const QList<qsizetype>& offsets, int pauseMs = 0);

}  // namespace tessiv::testing
