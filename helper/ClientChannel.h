#pragma once

#include "ipc/SenderCredentials.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tessiv::helper {

// One accepted client socket, read with its senders' stamps (the listener
// turned them on) and written without blocking. Owns the descriptor. Once
// closed by either call below it deletes itself from the event loop, so a
// receiver may close it from inside its own call.
class ClientChannel final : public QObject {
    Q_OBJECT
public:
    using Receiver = std::function<void(platform::SenderCredentials::Receipt)>;

    ClientChannel(int fd, QObject* parent = nullptr);
    ~ClientChannel() override;

    int descriptor() const { return m_fd; }
    // Starts handing every receipt to the receiver, until one that is not
    // Data or until the channel is closed.
    void startReading(Receiver receiver);
    // Queues bytes; they go out as the socket takes them.
    void write(const QByteArray& bytes);
    // Stops reading and closes once everything queued is written.
    void closeWhenWritten();
    // Closes at once; what is queued is dropped.
    void abort();

private:
    void readAvailable();
    void flush();
    void closeNow();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    Receiver m_receiver;
    QByteArray m_outgoing;
    bool m_closing = false;
    bool m_reading = false;
};

}  // namespace tessiv::helper
