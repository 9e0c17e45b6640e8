#include "EngineTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessiv::testing {

std::string describe(const CallResult& result) {
    switch (result.kind) {
        case CallResult::Kind::value: return "value(" + result.value.left(200).toStdString() + ")";
        case CallResult::Kind::engineError: return std::string("engineError(") + MihomoEngineError(result.error).what() + ")";
        case CallResult::Kind::statusError: return "statusError(" + std::to_string(result.status) + ")";
        case CallResult::Kind::cancelled: return "cancelled";
        case CallResult::Kind::otherError: return "otherError";
    }
    return "?";
}

CoreDirectoryLock::CoreDirectoryLock() {
    m_fd = ::open("/tmp/tessiv-engine-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
}

CoreDirectoryLock::~CoreDirectoryLock() {
    if (m_fd >= 0) ::close(m_fd);
}

void settleEventLoop() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QStringList openDescriptors() {
    QStringList targets;
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        targets << entry.fileName() + QLatin1Char('=') + entry.symLinkTarget();
    }
    return targets;
}

int openDescriptorCount() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

}  // namespace tessiv::testing
