/*
 * Trims and tests text by Unicode category, and brings IP literals into canonical form by
 * converting them to binary and back with inet_pton and inet_ntop.
 */
#include "engine/ProfileText.h"

#include <arpa/inet.h>

namespace tessiv {

namespace {

// Calls `visit` for every code point until it returns true; true if one did.
template <typename Visitor>
bool anyCodePoint(QStringView text, Visitor visit) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate without its partner is visited as it stands.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (visit(c)) return true;
    }
    return false;
}

bool isSpaceOrTab(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

std::optional<QString> canonicalAddress(const QString& text, int family) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0')) return std::nullopt;
    // Large enough for IPv6; an IPv4 address fills only the first 4 bytes.
    unsigned char address[16];
    if (inet_pton(family, bytes.constData(), address) != 1) return std::nullopt;
    char buffer[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, address, buffer, sizeof buffer)) return std::nullopt;
    return QString::fromLatin1(buffer);
}

}  // namespace

QStringView ProfileText::trimmedSpaces(QStringView text) {
    // Zs and tab are all BMP characters, so code units suffice here.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrTab(text[begin])) ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1])) --end;
    // Text of spaces alone gives an empty view. The view points into the caller's text, which must
    // outlive it.
    return text.sliced(begin, end - begin);
}

bool ProfileText::hasWhiteSpace(QStringView text) {
    return anyCodePoint(text, [](char32_t c) {
        if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
        // U+0085 is a control character by category, so the test below would miss it.
        if (c == 0x85) return true;
        const auto category = QChar::category(c);
        return category == QChar::Separator_Space || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    });
}

std::optional<QString> ProfileText::canonicalIPv4(const QString& text) {
    return canonicalAddress(text, AF_INET);
}

std::optional<QString> ProfileText::canonicalIPv6(const QString& text) {
    return canonicalAddress(text, AF_INET6);
}

}  // namespace tessiv
