// Holds a website hand-off page as the application does: makes it through
// the desktop's opener in the user's runtime folder, prints its path and
// keeps it until the process ends.
#include "desktop/UrlOpener.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // The page is opened by nobody: it waits for its limit, or for the end.
    tessiv::platform::DesktopUrlOpener opener({}, [](const QUrl&) { return true; });
    if (!opener.openSecret(QUrl(QStringLiteral("https://127.0.0.1/#app-login/one-time-ticket")))) return 1;
    const auto pages = opener.pendingPages();
    if (pages.size() != 1) return 1;
    std::printf("%s\n", qPrintable(pages.front()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
