#include "engine/VPNServer.h"

namespace tessiv {

const QList<VPNServer>& VPNServer::all() {
    static const QList<VPNServer> samples{
        {QStringLiteral("hk"), QStringLiteral("香港"), QStringLiteral("中国香港"), QStringLiteral("HK"), 54, std::nullopt, {}},
        {QStringLiteral("tw"), QStringLiteral("台北"), QStringLiteral("中国台湾"), QStringLiteral("TW"), 74, std::nullopt, {}},
        {QStringLiteral("jp"), QStringLiteral("东京"), QStringLiteral("日本"), QStringLiteral("JP"), 93, std::nullopt, {}},
        {QStringLiteral("sg"), QStringLiteral("新加坡"), QStringLiteral("新加坡"), QStringLiteral("SG"), 112, std::nullopt, {}},
        {QStringLiteral("us"), QStringLiteral("洛杉矶"), QStringLiteral("美国"), QStringLiteral("US"), 168, std::nullopt, {}},
        {QStringLiteral("de"), QStringLiteral("法兰克福"), QStringLiteral("德国"), QStringLiteral("DE"), 238, std::nullopt, {}},
    };
    return samples;
}

}  // namespace tessiv
