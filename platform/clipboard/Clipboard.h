#pragma once

#include <QString>

namespace tessiv::platform {

// The desktop's clipboard for plain text. Writing replaces what it held in
// one step and never clears it first, so a refused write leaves the user's
// earlier copy in place.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Answers whether the clipboard now holds exactly `text`.
    virtual bool setText(const QString& text) = 0;
    virtual QString text() const = 0;
};

// The system clipboard through Qt (the X selection "CLIPBOARD" or the
// Wayland data device). Needs a QGuiApplication.
class SystemClipboard final : public Clipboard {
public:
    bool setText(const QString& text) override;
    QString text() const override;

    // One for the process.
    static SystemClipboard& shared();
};

}  // namespace tessiv::platform
