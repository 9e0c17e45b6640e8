#pragma once

#include <QUrl>

#include <optional>

namespace tessiv {

// Panel origins compare by their encoded text, so "https://h/" is not
// "https://h"; two missing origins are the same, one missing is not.
inline bool sameOrigin(const std::optional<QUrl>& a, const std::optional<QUrl>& b) {
    if (!a || !b) return !a && !b;
    return a->toString(QUrl::FullyEncoded) == b->toString(QUrl::FullyEncoded);
}

}  // namespace tessiv
