/*
 * Hands addresses to a launcher, either directly or, for one that carries a secret, as the file
 * address of a redirect page. The opener owns each page whose launch was accepted, because a
 * page's file goes when its object does.
 */
#include "UrlOpener.h"

#include "files/PrivateRuntimeDirectory.h"

#include <QDesktopServices>

namespace tessiv::platform {

DesktopUrlOpener::DesktopUrlOpener(RedirectPage::Timing timing, Launcher launcher)
    : m_timing(timing),
      m_launch(launcher ? std::move(launcher) : Launcher([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {}

DesktopUrlOpener::~DesktopUrlOpener() = default;

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) return false;
    return m_launch(url);
}

bool DesktopUrlOpener::openSecret(const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) return false;
    // Pages remove their files on their own, but their objects stay in the list until the next
    // secret is opened.
    std::erase_if(m_pages, [](const auto& page) { return page->isRemoved(); });
    auto page = RedirectPage::create(PrivateRuntimeDirectory::path(), url, m_timing);
    // Without a private page the address stays unopened rather than shown to all.
    if (!page) return false;
    const bool accepted = m_launch(page->fileUrl());
    if (accepted) m_pages.push_back(std::move(page));
    // After a refusal the page is still owned here, so returning deletes its file.
    return accepted;
}

std::vector<QString> DesktopUrlOpener::pendingPages() const {
    std::vector<QString> paths;
    for (const auto& page : m_pages)
        if (!page->isRemoved()) paths.push_back(page->path());
    return paths;
}

}  // namespace tessiv::platform
