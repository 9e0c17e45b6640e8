/*
 * Answers local-socket clients from a script of timed pieces and records what they send. Each
 * connection gets its own slot in the request list; once the blank line ending the head is there,
 * play starts and sends one piece per timer.
 */
#include "ScriptedUnixServer.h"

#include <QTimer>

namespace tessiv::testing {

ScriptedUnixServer::ScriptedUnixServer(const QString& path, QObject* parent) : QObject(parent), m_path(path) {
    // A socket file left behind by an earlier run would make listen fail.
    QLocalServer::removeServer(path);
    m_server.listen(path);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            m_clients.append(socket);
            socket->setParent(this);
            // The handler keeps an index, not a reference, because the list may move its entries
            // as it grows.
            const qsizetype index = m_requests.size();
            m_requests.append(QByteArray());
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, index] {
                // Taken before the new bytes are added, so the script starts only once, while a
                // body arriving later is still recorded.
                const bool started = m_requests[index].contains("\r\n\r\n");
                m_requests[index] += socket->readAll();
                if (started || !m_requests[index].contains("\r\n\r\n")) return;
                if (m_script.answer) play(socket, 0);
                Q_EMIT requestArrived();
            });
        }
    });
}

ScriptedUnixServer::~ScriptedUnixServer() { closeClients(); }

void ScriptedUnixServer::closeClients() {
    for (const auto& client : m_clients) {
        if (client) client->abort();
    }
    m_clients.clear();
}

void ScriptedUnixServer::play(QLocalSocket* socket, qsizetype index) {
    if (index >= m_script.pieces.size()) {
        if (m_script.closeAtEnd) socket->disconnectFromServer();
        return;
    }
    const Piece& piece = m_script.pieces[index];
    // The socket is the timer's context, so its deletion cancels the step. Pieces are looked up
    // again when the timer fires, so the script must stay unchanged while it plays.
    QTimer::singleShot(piece.pauseMs, socket, [this, socket, index] {
        socket->write(m_script.pieces[index].bytes);
        socket->flush();
        play(socket, index + 1);
    });
}

// Offsets must ascend. Splitting "abcdef" at 2 and 4 gives "ab", "cd" and "ef"; without offsets
// the result is one piece.
QList<ScriptedUnixServer::Piece> splitAt(const QByteArray& bytes, const QList<qsizetype>& offsets, int pauseMs) {
    QList<ScriptedUnixServer::Piece> pieces;
    qsizetype from = 0;
    for (const qsizetype offset : offsets) {
        pieces.append({bytes.mid(from, offset - from), pauseMs});
        from = offset;
    }
    pieces.append({bytes.mid(from), pauseMs});
    return pieces;
}

}  // namespace tessiv::testing
