#pragma once

#include <QString>
#include <QVariantMap>

namespace tessiv {

// The gateway's User-Agent: "tessiv/<release> (Linux <major>.<minor>.<patch>;
// brand=<name>)", the release and brand percent-encoded over letters, digits,
// "-", "." and "_".
class GatewayUserAgent {
public:
    static QString make(const QString& bundleIdentifier, const QString& brandName, const QVariantMap& info,
                        const QString& kernelRelease);
    // This process's text, worked out once on first use.
    static const QString& current();
    // "6.1.0" from a kernel release such as "6.1.0-18-amd64"; missing numbers are 0.
    static QString systemVersion(const QString& kernelRelease);
};

}  // namespace tessiv
