/*
 * Builds the User-Agent text from the bundle identifier, brand, release and kernel version.
 * current() gathers these from the running process once and hands them to make(), which depends
 * only on its arguments.
 */
#include "service/GatewayUserAgent.h"

#include "service/UpdateVersion.h"

#include "appdir/AppInfo.h"
#include "ui/BrandConfiguration.h"

#include "TessivDeployment.h"

#include <QRegularExpression>

#include <sys/utsname.h>

namespace tessiv {

namespace {

QString encoded(const QString& text) {
    // Naming "~" forces it to be encoded as well, though it is normally left alone: "Acme Chat~"
    // becomes "Acme%20Chat%7E". The result is pure ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray("~")));
}

QString productToken(const QString& bundleIdentifier) {
    const QStringList pieces = bundleIdentifier.split(u'.', Qt::SkipEmptyParts);
    // "com.tessiv.macos" gives "tessiv"; "com.tessiv.desktop" or a lone "macos" comes back whole.
    if (pieces.size() >= 2 && pieces.last() == QLatin1String("macos")) return pieces.at(pieces.size() - 2);
    return bundleIdentifier;
}

}  // namespace

QString GatewayUserAgent::systemVersion(const QString& kernelRelease) {
    static const QRegularExpression numbers(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const auto match = numbers.match(kernelRelease);
    const auto part = [&match](int index) {
        const QString text = match.captured(index);
        // An unmatched group is empty and becomes 0, so "5.15-rc2" gives "5.15.0" and an empty
        // release "0.0.0". The trip through a number drops leading zeros.
        return text.isEmpty() ? QStringLiteral("0") : QString::number(text.toULongLong());
    };
    return part(1) + u'.' + part(2) + u'.' + part(3);
}

QString GatewayUserAgent::make(const QString& bundleIdentifier, const QString& brandName, const QVariantMap& info,
                               const QString& kernelRelease) {
    const QString token = productToken(bundleIdentifier);
    const QString brand = encoded(brandName.trimmed());
    const QString version = encoded(UpdateVersion::bundleRelease(info).value_or(QString()));
    // Without a release the slash goes too, leaving the bare token.
    const QString product = version.isEmpty() ? token : token + u'/' + version;
    // A brand equal to the token would only repeat it, so it is left out.
    const QString brandSuffix = !brand.isEmpty() && brand != token ? QStringLiteral("; brand=") + brand : QString();
    return product + QStringLiteral(" (Linux ") + systemVersion(kernelRelease) + brandSuffix + u')';
}

const QString& GatewayUserAgent::current() {
    static const QString text = [] {
        const auto info = platform::AppInfo::main();
        const QString identifier =
            info.nonBlankString(QStringLiteral("CFBundleIdentifier")).value_or(QLatin1String(deployment::kBundleIdentifier));
        utsname system{};
        // If uname() fails the empty text still yields a well-formed version, 0.0.0.
        const QString release = uname(&system) == 0 ? QString::fromLatin1(system.release) : QString();
        return make(identifier, BrandConfiguration::name(), info.values(), release);
    }();
    return text;
}

}  // namespace tessiv
