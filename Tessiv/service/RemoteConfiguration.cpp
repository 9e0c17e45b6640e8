/*
 * Checks and normalises host names for the remote configuration, and hands the site-key check on
 * to ServiceKeyText. A host is cleaned first and then accepted either as an IP literal or label by
 * label, so equal hosts end up as equal text.
 */
#include "service/RemoteConfiguration.h"

#include "service/ServiceKeyText.h"

#include <arpa/inet.h>

namespace tessiv {

namespace {

bool isIpLiteral(const QString& text) {
    // inet_pton stops at a NUL byte, so only plain ASCII text reaches it.
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
    }
    const QByteArray ascii = text.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, ascii.constData(), &v4) == 1 || inet_pton(AF_INET6, ascii.constData(), &v6) == 1;
}

bool isLabel(QStringView label) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-')) return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-')) return false;
    }
    return true;
}

}  // namespace

std::optional<QString> RemoteConfiguration::normalizedNodeHost(const QString& text) {
    QString host = text.trimmed().toLower();
    // Drops a single dot: "Node.Example." becomes "node.example", while "node.." keeps one dot,
    // which gives an empty last label below and is refused.
    if (host.endsWith(u'.')) host.chop(1);
    if (host.isEmpty() || host.toUtf8().size() > 253) return std::nullopt;
    if (isIpLiteral(host)) return host;
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (!isLabel(label)) return std::nullopt;
    }
    return host;
}

std::optional<QString> RemoteConfiguration::validatedGatewaySiteKey(const QString& text) {
    return ServiceKeyText::validatedGatewaySiteKey(text);
}

}  // namespace tessiv
