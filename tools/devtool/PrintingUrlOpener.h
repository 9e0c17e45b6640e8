#pragma once

#include "desktop/UrlOpener.h"

#include <QTextStream>
#include <QUrl>

namespace tessiv::devtool {

// Opens nothing in an unattended run: the address is printed instead, as
// the browser would have received it.
class PrintingUrlOpener final : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override {
        QTextStream(stdout) << "opened=" << url.toString(QUrl::FullyEncoded) << Qt::endl;
        return true;
    }
};

}  // namespace tessiv::devtool
