#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessiv::platform {

bool SystemClipboard::setText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // The write counts only when the clipboard reads back the same text.
    return clipboard->text(QClipboard::Clipboard) == text;
}

QString SystemClipboard::text() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard == nullptr ? QString() : clipboard->text(QClipboard::Clipboard);
}

SystemClipboard& SystemClipboard::shared() {
    static SystemClipboard clipboard;
    return clipboard;
}

}  // namespace tessiv::platform
