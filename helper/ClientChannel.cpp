/*
 * Carries bytes both ways over one non-blocking socket on the Qt event loop. Reading drains the
 * socket in a loop and hands each receipt to the receiver; writing appends to a queue that is sent
 * at once as far as the socket takes it, the rest when a write notifier fires. Both ways of
 * closing end in one function, which gives up the descriptor and schedules the object's deletion.
 */
#include "ClientChannel.h"

#include <QPointer>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessiv::helper {

namespace {

constexpr qsizetype kReadSize = 16384;

}  // namespace

ClientChannel::ClientChannel(int fd, QObject* parent) : QObject(parent), m_fd(fd) {
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

ClientChannel::~ClientChannel() {
    if (m_fd >= 0) ::close(m_fd);
}

void ClientChannel::startReading(Receiver receiver) {
    if (m_fd < 0) return;
    m_receiver = std::move(receiver);
    m_reading = true;
    m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_reader.get(), &QSocketNotifier::activated, this, &ClientChannel::readAvailable);
    // Bytes may have been waiting since before the reader existed.
    readAvailable();
}

void ClientChannel::readAvailable() {
    // The receiver runs foreign code inside this loop, so after each call the loop checks again
    // that the object still exists, is open and is still reading.
    const QPointer<ClientChannel> self(this);
    while (self && m_fd >= 0 && m_reading) {
        auto receipt = platform::SenderCredentials::receive(m_fd, kReadSize);
        if (receipt.status == platform::SenderCredentials::Status::WouldBlock) return;
        if (receipt.status != platform::SenderCredentials::Status::Data) {
            // Cleared before the receiver is called, so this last receipt is still delivered and
            // the loop then ends.
            m_reading = false;
            m_reader->setEnabled(false);
        }
        // The receiver may close the channel; it is deleted only later.
        const auto receiver = m_receiver;
        receiver(std::move(receipt));
    }
}

void ClientChannel::write(const QByteArray& bytes) {
    if (m_fd < 0) return;
    m_outgoing += bytes;
    flush();
}

void ClientChannel::flush() {
    while (m_fd >= 0 && !m_outgoing.isEmpty()) {
        const auto n = ::send(m_fd, m_outgoing.constData(), size_t(m_outgoing.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_writer) {
                m_writer = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
                connect(m_writer.get(), &QSocketNotifier::activated, this, &ClientChannel::flush);
            }
            // What the socket did not take stays at the front of the queue: of 10 bytes with 4
            // taken, the other 6 go out first at the next writable signal.
            m_writer->setEnabled(true);
            return;
        }
        if (n < 0) {
            // The peer is gone: nothing more can be delivered.
            m_outgoing.clear();
            break;
        }
        m_outgoing.remove(0, n);
    }
    if (m_writer) m_writer->setEnabled(false);
    // The queue is empty here, sent or dropped after a send error, so a close that waited for it
    // can go ahead.
    if (m_closing) closeNow();
}

void ClientChannel::closeWhenWritten() {
    m_closing = true;
    m_reading = false;
    if (m_reader) m_reader->setEnabled(false);
    if (m_outgoing.isEmpty()) closeNow();
}

void ClientChannel::abort() {
    m_outgoing.clear();
    closeNow();
}

void ClientChannel::closeNow() {
    if (m_fd < 0) return;
    m_reading = false;
    // Either notifier may be the one whose signal runs now.
    if (m_reader) m_reader.release()->deleteLater();
    if (m_writer) m_writer.release()->deleteLater();
    ::close(m_fd);
    m_fd = -1;
    deleteLater();
}

}  // namespace tessiv::helper
