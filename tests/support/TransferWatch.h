#pragma once

// What a test of a given-up transfer watches besides its outcome: how far the
// process's memory peaked, and every Qt warning printed meanwhile.

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace tessiv::testing {

// How far this process's resident memory, or that of the child `pid`, peaked
// above where it stood at the start (Linux): the start resets the kernel's
// peak (clear_refs 5) and notes the resident size, so an earlier, higher
// peak hides nothing.
class PeakMemoryGrowth {
public:
    explicit PeakMemoryGrowth(qint64 pid = 0)
        : m_proc(pid > 0 ? QStringLiteral("/proc/%1/").arg(pid) : QStringLiteral("/proc/self/")) {
        QFile reset(m_proc + QStringLiteral("clear_refs"));
        m_reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
        reset.close();
        m_start = field("VmRSS:");
    }
    // False when the peak could not be reset or read: bytes() means nothing then.
    bool measured() const { return m_reset && m_start > 0 && field("VmHWM:") > 0; }
    qint64 bytes() const { return field("VmHWM:") - m_start; }

private:
    qint64 field(const QByteArray& name) const {
        QFile status(m_proc + QStringLiteral("status"));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
        return -1;
    }

    QString m_proc;
    bool m_reset = false;
    qint64 m_start = 0;
};

// Every message of warning level or above while it lives, from any thread,
// but the application's own log lines (categories "tessiv."); the previous
// handler still gets each one.
class QtWarningLog {
public:
    QtWarningLog() { s_previous = qInstallMessageHandler(&QtWarningLog::handle); }
    ~QtWarningLog() { qInstallMessageHandler(s_previous); }
    QtWarningLog(const QtWarningLog&) = delete;
    QtWarningLog& operator=(const QtWarningLog&) = delete;

    QStringList take() {
        const QMutexLocker lock(&s_lock);
        return std::exchange(s_printed, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const bool ours = context.category && QByteArrayView(context.category).startsWith("tessiv.");
        if (type != QtDebugMsg && type != QtInfoMsg && !ours) {
            const QMutexLocker lock(&s_lock);
            s_printed << message;
        }
        if (s_previous) s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_lock;
    static inline QStringList s_printed;
};

}  // namespace tessiv::testing
