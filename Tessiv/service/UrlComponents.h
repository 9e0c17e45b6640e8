#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessiv {

// An absolute URI split by RFC 3986 without repairing anything: every
// character must be allowed where it stands and every "%" must start a valid
// escape. QUrl's tolerant parsing would fix up text that these rules must
// refuse, and it cannot tell an empty user, query or fragment from none.
struct UrlComponents {
    QString scheme;                  // as written
    bool hasUserInfo = false;        // "user@", "user:pass@" and a bare "@" all count
    std::optional<QString> host;     // absent without "//"; IPv6 literals keep their brackets
    std::optional<qint64> port;      // absent or empty: none; saturates far above 65535
    QString encodedPath;
    std::optional<QString> encodedQuery;
    std::optional<QString> encodedFragment;

    static std::optional<UrlComponents> parse(const QString& text);

    // Scheme "https" in any case, a non-empty host, no user or password, and
    // a port (if any) from 1 to 65535.
    bool isHttpsAddress() const;
};

}  // namespace tessiv
