// The stand-in proxy core: reads one JSON configuration document from
// standard input, then serves a mixed HTTP/SOCKS5 port that forwards directly
// and the controller's REST interface on a Unix socket. SIGTERM ends it with
// status 0. It writes neither the document nor the secret anywhere.
#include "ControllerServer.h"
#include "CoreDocument.h"
#include "CoreOptions.h"
#include "EpollDispatcher.h"
#include "MixedPortServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <memory>

namespace {

using tessiv::core::ControllerServer;
using tessiv::core::CoreDocument;
using tessiv::core::CoreOptions;
using tessiv::core::MixedPortServer;

constexpr qint64 kMaxDocument = 64 * 1024 * 1024;

class StandInCore final : public QObject {
public:
    explicit StandInCore(CoreOptions options) : m_options(std::move(options)) {}

    // Begins reading the document; false when standard input is unusable.
    void start() {
        if (m_options.neverReadInput) return;
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        if (m_options.slowRead) {
            connect(&m_slowTimer, &QTimer::timeout, this, [this] { readInput(*m_options.slowRead); });
            m_slowTimer.start(10);
            return;
        }
        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_input.get(), &QSocketNotifier::activated, this, [this] { readInput(1 << 20); });
    }

private:
    void readInput(qint64 limit) {
        if (m_options.closeInputAfter) limit = std::min(limit, *m_options.closeInputAfter - m_document.size());
        QByteArray chunk(qsizetype(std::max<qint64>(limit, 0)), Qt::Uninitialized);
        const ssize_t n = limit > 0 ? ::read(STDIN_FILENO, chunk.data(), size_t(chunk.size())) : 0;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n > 0) {
            m_document.append(chunk.constData(), n);
            if (m_document.size() > kMaxDocument) QCoreApplication::exit(1);
            if (!m_options.closeInputAfter || m_document.size() < *m_options.closeInputAfter) return;
        }
        stopReading();
        if (m_options.closeInputAfter) return;  // input closed early; wait for a signal
        if (n < 0) return QCoreApplication::exit(1);
        serve();
    }

    void stopReading() {
        m_input.reset();
        m_slowTimer.stop();
        ::close(STDIN_FILENO);
    }

    void serve() {
        const auto document = CoreDocument::parse(m_document, m_options.home);
        m_document.fill('\0');
        m_document.clear();
        if (!document) return QCoreApplication::exit(1);
        QHostAddress address;
        if (document->bindAddress == QLatin1String("*")) {
            address = QHostAddress::Any;
        } else if (!address.setAddress(document->bindAddress)) {
            return QCoreApplication::exit(1);
        }
        if (m_options.connectLog) m_mixedPort.setConnectLog(*m_options.connectLog);
        if (!m_mixedPort.listen(address, quint16(document->mixedPort))) return QCoreApplication::exit(1);
        if (m_options.noController || document->controllerPath.isEmpty()) return;
        m_controller = std::make_unique<ControllerServer>(*document, m_options, m_mixedPort);
        if (!m_controller->listen()) QCoreApplication::exit(1);
    }

    CoreOptions m_options;
    QByteArray m_document;
    std::unique_ptr<QSocketNotifier> m_input;
    QTimer m_slowTimer;
    MixedPortServer m_mixedPort;
    std::unique_ptr<ControllerServer> m_controller;
};

// Every tunnel holds descriptors: take all that the hard limit allows.
void raiseOpenFileLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace

int main(int argc, char** argv) {
    // The core never outlives the program that started it: the kernel kills
    // it when that parent goes. A parent gone before this point shows as a
    // change of parent, or as init having adopted the core.
    const pid_t parent = ::getppid();
    if (parent == 1 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return 1;

    // Signals arrive through a descriptor on the event loop; block them
    // before any thread starts so none of them takes the signal instead.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The main thread's loop is one epoll set that the relay shares, not a
    // second poll around it.
    auto* dispatcher = new tessiv::core::EpollDispatcher;
    if (!dispatcher->isValid()) return 1;
    QCoreApplication::setEventDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    const auto options = CoreOptions::parse(app.arguments().mid(1));
    if (!options) return 2;
    if (options->exitAtOnce) return 3;

    const int signalDescriptor = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalDescriptor < 0) return 1;
    QSocketNotifier signalNotifier(signalDescriptor, QSocketNotifier::Read);
    const bool ignoreTerm = options->ignoreTerm;
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [signalDescriptor, ignoreTerm] {
        signalfd_siginfo info{};
        while (::read(signalDescriptor, &info, sizeof info) == ssize_t(sizeof info)) {
            if (!ignoreTerm || info.ssi_signo != SIGTERM) QCoreApplication::exit(0);
        }
    });

    raiseOpenFileLimit();
    StandInCore core(*options);
    core.start();
    const int status = app.exec();
    ::close(signalDescriptor);
    return status;
}
