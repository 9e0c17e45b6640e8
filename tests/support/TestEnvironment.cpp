#include "support/TestEnvironment.h"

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

int freeLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace tessiv::testing
