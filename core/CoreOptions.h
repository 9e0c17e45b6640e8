#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv::core {

// The command line: leading "--hook=name[=value]" options (tests make the core
// misbehave in chosen ways), then "-d <home>" and "-f <file or ->".
struct CoreOptions {
    QString home;
    QString file;

    // Appends "METHOD target" of every controller request to this file; never
    // headers, so the bearer secret stays out of it.
    std::optional<QString> requestLog;
    // Appends the target of every mixed-port tunnel ("CONNECT host:port" for
    // an HTTP CONNECT, "SOCKS host:port" for a SOCKS5 connect) to this file.
    std::optional<QString> connectLog;
    // Never reads standard input and never opens anything.
    bool neverReadInput = false;
    // Exits with status 3 before reading anything.
    bool exitAtOnce = false;
    // Closes standard input after this many bytes and then waits for a signal.
    std::optional<qint64> closeInputAfter;
    // Reads standard input this many bytes at a time, one read per 10 ms.
    std::optional<qint64> slowRead;
    // Never opens the controller socket.
    bool noController = false;
    // GET /configs reports this mixed port instead of the real one.
    std::optional<int> reportPort;
    // GET /configs reports the mode with this spelling ("Rule", "GLOBAL").
    std::optional<QString> modeSpelling;
    // PUT /proxies/GLOBAL answers 204 but keeps the current member.
    bool putKeepsCurrent = false;
    // PUT /proxies/GLOBAL waits this many milliseconds before answering.
    std::optional<int> putDelayMs;
    // SIGTERM is ignored (the engine has to kill the core).
    bool ignoreTerm = false;

    // Parses argv; nothing when the arguments are not understood.
    static std::optional<CoreOptions> parse(const QStringList& arguments);
};

}  // namespace tessiv::core
