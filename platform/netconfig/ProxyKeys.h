#pragma once

#include <QString>

namespace tessiv::platform::proxykeys {

// Keys of a proxies configuration, the same in every store.
inline const QString kHTTPEnable = QStringLiteral("HTTPEnable");
inline const QString kHTTPProxy = QStringLiteral("HTTPProxy");
inline const QString kHTTPPort = QStringLiteral("HTTPPort");
inline const QString kHTTPSEnable = QStringLiteral("HTTPSEnable");
inline const QString kHTTPSProxy = QStringLiteral("HTTPSProxy");
inline const QString kHTTPSPort = QStringLiteral("HTTPSPort");
inline const QString kSOCKSEnable = QStringLiteral("SOCKSEnable");
inline const QString kSOCKSProxy = QStringLiteral("SOCKSProxy");
inline const QString kSOCKSPort = QStringLiteral("SOCKSPort");
inline const QString kProxyAutoConfigEnable = QStringLiteral("ProxyAutoConfigEnable");
inline const QString kProxyAutoDiscoveryEnable = QStringLiteral("ProxyAutoDiscoveryEnable");
// The hosts that go direct, a list of texts ("localhost", "*.local",
// "10.0.0.0/8"); part of the effective proxies only.
inline const QString kExceptionsList = QStringLiteral("ExceptionsList");

// The three keys of one kind, in the order http, https, socks.
struct KindKeys {
    QString enabled;
    QString address;
    QString port;
};

inline const KindKeys kKindKeys[3] = {
    {kHTTPEnable, kHTTPProxy, kHTTPPort},
    {kHTTPSEnable, kHTTPSProxy, kHTTPSPort},
    {kSOCKSEnable, kSOCKSProxy, kSOCKSPort},
};

}  // namespace tessiv::platform::proxykeys
