#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

namespace tessiv::testing {

// A throw-away certificate authority and a server certificate for
// 127.0.0.1 signed by it (EC P-256, two days), made with the openssl
// command in a temporary folder.
class TestCertificates {
public:
    TestCertificates();
    // One set per test process: making certificates takes a while.
    static const TestCertificates& shared();

    bool isValid() const { return m_valid; }
    QString directory() const { return m_dir.path(); }
    QString caPath() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certificatePath() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("server.key")); }
    // Client TLS settings that trust the test CA and nothing else; no check is
    // switched off.
    QSslConfiguration clientConfiguration() const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

}  // namespace tessiv::testing
