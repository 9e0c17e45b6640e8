#include "support/TestEnvironment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtGlobal>

namespace tessiv::testing {

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<QByteArray>& value) : m_name(name) {
    if (qEnvironmentVariableIsSet(name)) m_previous = qgetenv(name);
    if (value) {
        qputenv(name, *value);
    } else {
        qunsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_previous) {
        qputenv(m_name.constData(), *m_previous);
    } else {
        qunsetenv(m_name.constData());
    }
}

QString buildApplicationDirectory() { return qEnvironmentVariable("TESSIV_APP_DIR"); }

QString sourceDirectory() { return qEnvironmentVariable("TESSIV_SOURCE_DIR"); }

// The port comes from below the kernel's ephemeral range, where no socket
// listening on port 0 or connecting out is given one: a neighbouring test
// cannot take it before the caller's program binds it, as it could a port
// the kernel just handed out and took back.
int freeLoopbackPort() {
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    const int ephemeral = range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ').value(0).toInt() : 0;
    constexpr int kLowest = 10000;
    for (int attempt = 0; ephemeral > kLowest + 1000 && attempt < 1000; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(kLowest, ephemeral));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port)) return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace tessiv::testing
