#pragma once

#include "clipboard/Clipboard.h"

#include <QStringList>

namespace tessiv::testing {

// A clipboard in memory that can be told to refuse writes, keeping what it held.
class MemoryClipboard final : public platform::Clipboard {
public:
    bool setText(const QString& text) override {
        writes << text;
        if (refuses) return false;
        contents = text;
        return true;
    }
    QString text() const override { return contents; }

    QString contents;
    QStringList writes;
    bool refuses = false;
};

}  // namespace tessiv::testing
