/*
 * Makes a small certificate chain by running the openssl command in a temporary folder and builds
 * a client TLS configuration from the resulting CA file. The constructor does all the work and
 * keeps the outcome in m_valid, so callers check isValid() before using the paths.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>

namespace tessiv::testing {
namespace {

using namespace Qt::StringLiterals;

// Arguments can use bare file names because openssl runs inside the folder. A missing program, a
// crash, a non-zero exit code or more than 60 seconds all count as failure.
bool runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

TestCertificates::TestCertificates() {
    if (!m_dir.isValid()) return;
    const QString folder = m_dir.path();
    // Shared by the CA and server key requests; -nodes leaves the keys unencrypted, so openssl
    // does not ask for a passphrase.
    const QStringList ec = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    // The order matters: signing, the last step, needs the extension file, the CA pair and the
    // server request from the steps before. && stops at the first failure.
    m_valid =
        writeFile(m_dir.filePath(u"server.ext"_s),
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") &&
        runOpenssl(folder, QStringList{u"req"_s, u"-x509"_s} + ec +
                               QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.pem"_s, u"-days"_s, u"2"_s,
                                           u"-subj"_s, u"/CN=Tessiv Test CA"_s, u"-addext"_s,
                                           u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                           u"keyUsage=critical,keyCertSign,cRLSign"_s}) &&
        runOpenssl(folder, QStringList{u"req"_s} + ec +
                               QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s,
                                           u"-subj"_s, u"/CN=127.0.0.1"_s}) &&
        runOpenssl(folder, {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.pem"_s,
                            u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.pem"_s,
                            u"-days"_s, u"2"_s, u"-extfile"_s, u"server.ext"_s});
}

const TestCertificates& TestCertificates::shared() {
    // Built on the first call and kept until the process exits, when its folder is removed.
    static const TestCertificates certificates;
    return certificates;
}

QSslConfiguration TestCertificates::clientConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list instead of adding to it.
    configuration.setCaCertificates(QSslCertificate::fromPath(caPath()));
    return configuration;
}

}  // namespace tessiv::testing
