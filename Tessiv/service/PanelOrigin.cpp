/*
 * Checks a panel address and rebuilds it from its parsed parts, refusing ambiguous paths rather
 * than repairing them.
 */
#include "service/PanelOrigin.h"

#include "service/UrlComponents.h"

namespace tessiv {

namespace {

QByteArray percentDecoded(QStringView encoded) {
    return QByteArray::fromPercentEncoding(encoded.toLatin1());
}

}  // namespace

std::optional<QUrl> validatedPanelURL(const QString& text) {
    const auto parts = UrlComponents::parse(text.trimmed());
    if (!parts || !parts->isHttpsAddress() || parts->encodedQuery || parts->encodedFragment) return std::nullopt;

    const QByteArray decodedPath = percentDecoded(parts->encodedPath);
    for (const QByteArray& segment : decodedPath.split('/')) {
        // Tested after decoding, so that a segment written %2e%2e is refused like a plain "..".
        if (segment == "." || segment == "..") return std::nullopt;
    }
    if (decodedPath.contains('\\')) return std::nullopt;
    const QString loweredPath = parts->encodedPath.toLower();
    // Once decoded, %2F looks like a real separator, so it has to be found in the encoded text;
    // lower-casing catches both spellings.
    if (loweredPath.contains(u"%2f") || loweredPath.contains(u"%5c")) return std::nullopt;

    QString path = parts->encodedPath;
    while (path.endsWith(u'/')) path.chop(1);
    QString canonical = QStringLiteral("https://") + parts->host->toLower();
    // Port 443 is the https default and is dropped, while 8443 stays as ":8443".
    if (parts->port && *parts->port != 443) canonical += u':' + QString::number(*parts->port);
    canonical += path;
    QUrl url(canonical, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace tessiv
