#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tessiv {

namespace {

constexpr std::array kQuitSignals = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] >= 0) return;  // another instance owns the signals
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kQuitSignals) ::sigaction(signalNumber, &action, nullptr);
    m_notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);
}

QuitSignals::~QuitSignals() {
    if (!m_notifier) return;
    // The application is on its way out: a repeated signal during the
    // tear-down must not cut it short.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kQuitSignals) ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void QuitSignals::readPending() {
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(gPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i) Q_EMIT quitRequested(bytes[i]);
}

}  // namespace tessiv
