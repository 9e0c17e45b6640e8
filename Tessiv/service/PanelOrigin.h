#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessiv {

// The panel-origin rule: whether a text is an acceptable panel origin, and its
// one canonical form ("https", lower-case host, no port 443, no trailing "/",
// path case and encoding kept), so that two spellings of one origin compare
// equal. Nothing for every refusal.
std::optional<QUrl> validatedPanelURL(const QString& text);

}  // namespace tessiv
