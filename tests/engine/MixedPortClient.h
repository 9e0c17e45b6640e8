#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace tessiv::testing {

// What a client of the stand-in core's mixed port says and hears before its
// tunnel carries bytes, and blocking reads and writes through the tunnel.

// The core's answer to a CONNECT it has set up.
inline constexpr QByteArrayView kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
// The bytes of its answers to a SOCKS5 greeting and request.
inline constexpr qsizetype kSocksAnswerSize = 12;

QByteArray connectRequest(const QByteArray& host, int port);
// A SOCKS5 greeting (no authentication) and CONNECT request in one piece;
// `type` is 0x01 (IPv4), 0x03 (a name) or 0x04 (IPv6).
QByteArray socksRequest(char type, const QByteArray& address, int port);

// A blocking connection to the mixed port, or -1. Its reads and writes give
// up after 30 seconds without progress, so that a stalled relay fails a
// test instead of hanging it.
int connectToMixedPort(int mixedPort);

// Such a connection, a tunnel after `handshake`, whose answer of
// `answerSize` bytes has been read; -1 when that failed.
int openTunnel(int mixedPort, const QByteArray& handshake, qsizetype answerSize);

// Sends all of `bytes` unless the socket fails or times out first; how many went.
qsizetype sendEverything(int fd, QByteArrayView bytes);

// Ends a connection with a reset: no lingering, so close sends RST.
void resetConnection(int fd);

// Waits until the peer has acknowledged every byte sent on `fd`: its end
// then comes after bytes that are already on the other side.
bool waitAcknowledged(int fd);

// Sends `bytes` through each client and, once every client's bytes are
// acknowledged, resets them all; false when a send or a wait failed.
bool resetOnceTaken(const std::vector<int>& clients, QByteArrayView bytes);

// Everything the peer sends until it closes, then "<end>"; "<stalled>" or
// "<failed>" in place of the end when its close never came.
QByteArray readToEnd(int fd);

}  // namespace tessiv::testing
