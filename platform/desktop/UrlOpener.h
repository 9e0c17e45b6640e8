#pragma once

#include "RedirectPage.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace tessiv::platform {

// Opens an address in the user's default browser and answers whether the
// desktop accepted it. An address may carry a one-time sign-in credential,
// so implementations never log it.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
    // Opens an address that carries a secret so that the secret reaches no
    // other process's command line or environment. An opener that starts no
    // process has nothing to hide: by default this is open().
    virtual bool openSecret(const QUrl& url) { return open(url); }
};

// The desktop's own handler, through Qt's desktop services (xdg-open and
// the portals on Linux). Needs a QGuiApplication.
class DesktopUrlOpener final : public UrlOpener {
public:
    // Hands an address to the desktop; Qt's desktop services by default.
    using Launcher = std::function<bool(const QUrl&)>;

    explicit DesktopUrlOpener(RedirectPage::Timing timing = {}, Launcher launcher = {});
    ~DesktopUrlOpener() override;

    bool open(const QUrl& url) override;
    // The browser gets a private page in the user's runtime folder that goes
    // on to the address; the address itself is handed to no program.
    bool openSecret(const QUrl& url) override;

    // The pages not yet removed (a browser may still be on its way to them).
    std::vector<QString> pendingPages() const;

private:
    RedirectPage::Timing m_timing;
    Launcher m_launch;
    std::vector<std::unique_ptr<RedirectPage>> m_pages;
};

}  // namespace tessiv::platform
