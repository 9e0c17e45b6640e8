#pragma once

#include "desktop/UrlOpener.h"

#include <QList>

namespace tessiv::testing {

// Records every address it is asked to open and answers `accepts`.
class RecordingUrlOpener final : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return accepts;
    }

    QList<QUrl> opened;
    bool accepts = true;
};

}  // namespace tessiv::testing
