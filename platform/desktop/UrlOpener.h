#pragma once

#include <QUrl>

namespace tessiv::platform {

// Opens an address in the user's default browser and answers whether the
// desktop accepted it. An address may carry a one-time sign-in credential,
// so implementations never log it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};

// The desktop's own handler, through Qt's desktop services (xdg-open and
// the portals on Linux). Needs a QGuiApplication.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

}  // namespace tessiv::platform
