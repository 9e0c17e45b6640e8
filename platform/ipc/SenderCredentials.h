#pragma once

#include "ipc/PeerCredentials.h"

#include <QByteArray>

#include <optional>

namespace tessiv::platform {

// Reads from a Unix stream socket together with who wrote the bytes. With
// SO_PASSCRED on, the kernel stamps every write with its sending process and
// never hands out the bytes of two senders in one read, so each receipt has
// exactly one sender.
class SenderCredentials {
public:
    // Turns the stamping on. Set on a listener, every socket it accepts has
    // it from the start, also for bytes written before the accept.
    static bool enable(int socketFd);

    enum class Status { Data, WouldBlock, Closed, Failed };
    struct Receipt {
        Status status = Status::Failed;
        QByteArray bytes;
        // Nothing when the bytes came without a sender's stamp.
        std::optional<PeerCredentials> sender;
    };
    // One non-blocking read of at most `maximum` bytes. Descriptors passed
    // along are closed at once and make the receipt Failed.
    static Receipt receive(int socketFd, qsizetype maximum);
};

}  // namespace tessiv::platform
