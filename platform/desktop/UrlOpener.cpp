#include "UrlOpener.h"

#include <QDesktopServices>

namespace tessiv::platform {

bool DesktopUrlOpener::open(const QUrl& url) {
    if (!url.isValid() || url.isEmpty()) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace tessiv::platform
