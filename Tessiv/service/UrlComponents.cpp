/*
 * Splits an absolute URI into its parts and refuses the text as soon as one part breaks its
 * character rules. The cuts run from the outside in: scheme, fragment, query, authority, and what
 * is left is the path. That order matters, because each cut removes delimiters that the next
 * search must not meet. The HTTPS check then works on the stored parts alone.
 */
#include "service/UrlComponents.h"

#include <arpa/inet.h>

namespace tessiv {

namespace {

bool isAlpha(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isHex(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool isUnreserved(char16_t c) {
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}
bool isSubDelim(char16_t c) {
    return QStringView(u"!$&'()*+,;=").contains(QChar(c));
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or the
// start of a "%XX" escape.
bool isEncodedText(QStringView text, QStringView extra) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'%') {
            // Both hex digits must lie inside the text, so "%4" at its end fails.
            if (i + 2 >= text.size() || !isHex(text[i + 1].unicode()) || !isHex(text[i + 2].unicode())) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(QChar(c))) {
            return false;
        }
    }
    return true;
}

bool isValidHost(QStringView host) {
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']')) return false;
        // The conversion loses nothing, as parse has already refused everything outside printable
        // ASCII.
        const QByteArray literal = host.sliced(1, host.size() - 2).toLatin1();
        in6_addr address{};
        return inet_pton(AF_INET6, literal.constData(), &address) == 1;
    }
    // With no extra characters allowed, a colon or bracket in a plain host fails: "a:b:80" leaves
    // the host "a:b", which is refused. An empty host passes here and is left to isHttpsAddress.
    return isEncodedText(host, u"");
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return std::nullopt;
    }
    const qsizetype colon = text.indexOf(u':');
    // Covers a missing colon, an empty scheme and an empty text, so text[0] is read only when it
    // exists.
    if (colon <= 0 || !isAlpha(text[0].unicode())) return std::nullopt;
    UrlComponents parts;
    parts.scheme = text.first(colon);
    for (const QChar c : parts.scheme) {
        const char16_t u = c.unicode();
        if (!isAlpha(u) && !isDigit(u) && u != u'+' && u != u'-' && u != u'.') return std::nullopt;
    }

    QStringView rest = QStringView(text).sliced(colon + 1);
    // The fragment goes before the query because it may itself contain "?": in "x:p#a?b" there is
    // no query. A second "#" is refused by the character check.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        parts.encodedFragment = rest.sliced(hash + 1).toString();
        rest = rest.first(hash);
        if (!isEncodedText(*parts.encodedFragment, u":@/?")) return std::nullopt;
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        parts.encodedQuery = rest.sliced(question + 1).toString();
        rest = rest.first(question);
        if (!isEncodedText(*parts.encodedQuery, u":@/?")) return std::nullopt;
    }

    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        QStringView authority = slash >= 0 ? rest.first(slash) : rest;
        rest = slash >= 0 ? rest.sliced(slash) : QStringView();
        // Splitting at the last "@" leaves an earlier one in the user part, where it is not
        // allowed, so "a@b@host" is refused.
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            parts.hasUserInfo = true;
            if (!isEncodedText(authority.first(at), u":")) return std::nullopt;
            authority = authority.sliced(at + 1);
        }
        // The port follows the last ":" that is outside an IPv6 literal.
        qsizetype portColon = authority.lastIndexOf(u':');
        // In "[::1]" the last colon stands before the bracket and belongs to the address; in
        // "[::1]:443" it follows the bracket and starts the port.
        if (portColon >= 0 && authority.indexOf(u']') > portColon) portColon = -1;
        QStringView host = portColon >= 0 ? authority.first(portColon) : authority;
        if (portColon >= 0) {
            const QStringView digits = authority.sliced(portColon + 1);
            qint64 value = 0;
            for (const QChar c : digits) {
                if (!isDigit(c.unicode())) return std::nullopt;
                // The cap keeps a long run of digits from overflowing, while 1,000,000 still lies
                // outside the port range that isHttpsAddress tests.
                value = std::min<qint64>(value * 10 + (c.unicode() - u'0'), 1'000'000);
            }
            if (!digits.isEmpty()) parts.port = value;
        }
        if (!isValidHost(host)) return std::nullopt;
        parts.host = host.toString();
    }
    if (!isEncodedText(rest, u":@/")) return std::nullopt;
    parts.encodedPath = rest.toString();
    return parts;
}

bool UrlComponents::isHttpsAddress() const {
    return scheme.compare(u"https", Qt::CaseInsensitive) == 0 && host && !host->isEmpty() && !hasUserInfo &&
           (!port || (*port >= 1 && *port <= 65535));
}

}  // namespace tessiv
