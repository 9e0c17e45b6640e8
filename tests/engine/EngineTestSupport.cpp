/*
 * Turns call results into readable failure messages, lets pending Qt work finish, and lists or
 * counts the process's open descriptors through /proc.
 */
#include "EngineTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>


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

void settleEventLoop() {
    for (int i = 0; i < 5; ++i) {
        // Deferred deletions are sent explicitly because processEvents alone may leave them
        // pending outside a running loop. Several rounds are made since a deletion or call can
        // post further events.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QStringList openDescriptors() {
    QStringList targets;
    // QDir::System keeps entries whose link target is no real path, such as sockets and pipes.
    for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        targets << entry.fileName() + QLatin1Char('=') + entry.symLinkTarget();
    }
    return targets;
}

int openDescriptorCount() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size()); }

}  // namespace tessiv::testing
