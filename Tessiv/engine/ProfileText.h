#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

namespace tessiv {

// Text checks shared by the profile parser and the rule reduction. They work
// on Unicode code points, so a character outside the BMP counts once.
class ProfileText {
public:
    // Removes white space (category Zs) and tabs from both ends.
    static QStringView trimmedSpaces(QStringView text);
    // Any white space or line break: category Z, tab, U+000A to U+000D, U+0085.
    static bool hasWhiteSpace(QStringView text);

    // An IP address literal in its canonical text (dotted decimal, or
    // compressed lower-case IPv6); none for anything else, zone IDs included.
    static std::optional<QString> canonicalIPv4(const QString& text);
    static std::optional<QString> canonicalIPv6(const QString& text);

    static QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
};

}  // namespace tessiv
