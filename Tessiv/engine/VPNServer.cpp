#include "engine/VPNServer.h"

namespace tessiv {

namespace {

// A sample node: its region code is its id in upper case.
VPNServer sample(const char* id, const char* city, const char* region, qint64 latency) {
    return {QString::fromLatin1(id),
            QString::fromUtf8(city),
            QString::fromUtf8(region),
            QString::fromLatin1(id).toUpper(),
            latency,
            std::nullopt,
            {}};
}

}  // namespace

const QList<VPNServer>& VPNServer::all() {
    static const QList<VPNServer> samples{
        sample("hk", "香港", "中国香港", 54), sample("tw", "台北", "中国台湾", 74),
        sample("jp", "东京", "日本", 93),     sample("sg", "新加坡", "新加坡", 112),
        sample("us", "洛杉矶", "美国", 168),  sample("de", "法兰克福", "德国", 238),
    };
    return samples;
}

}  // namespace tessiv
