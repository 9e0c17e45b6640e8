#pragma once

#include "desktop/UrlOpener.h"

#include <QStringList>
#include <QTemporaryDir>

namespace tessiv::testing {

// A home of its own whose NSS database trusts the test CA, and an xdg-open
// on PATH that writes each address it gets to a file.
class ChatEnvironment {
public:
    ChatEnvironment();

    static ChatEnvironment& shared();

    const QString& failure() const { return m_failure; }
    QString log() const { return m_home.path() + QStringLiteral("/opened.log"); }
    // The addresses handed to xdg-open so far.
    QStringList opened() const;
    void clear() const;

private:
    QTemporaryDir m_home;
    QString m_failure;
};

// The desktop's opener, which runs xdg-open, on a real display; the
// offscreen platform has no desktop services, so there the addresses go
// straight to the same file.
class HandOff final : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override;

private:
    platform::DesktopUrlOpener m_desktop;
};

}  // namespace tessiv::testing
