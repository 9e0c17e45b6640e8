#pragma once

#include <QByteArray>

#include <string>

namespace tessiv::testing {

// Subscriptions of at most 2 MiB that once cost seconds to read.

// One valid node, then one rule of `ruleBytes` anchored and repeated by
// aliases ("*r,", three bytes each) until the document is `totalBytes` long.
inline QByteArray aliasAmplifiedRules(std::size_t ruleBytes = 1'000'000, std::size_t totalBytes = 2 * 1024 * 1024) {
    std::string yaml = "proxies: [{name: n1, type: ss, server: a.example, port: 8388}]\nrules: [&r \"DOMAIN,";
    yaml += std::string(ruleBytes, 'd') + ",DIRECT\"";
    while (yaml.size() + 3 + 2 <= totalBytes) yaml += ",*r";
    yaml += "]\n";
    return QByteArray::fromStdString(yaml);
}

// One valid node, then `nests` flow sequences nested `depth` levels deep
// under a key nothing reads.
inline QByteArray flowNests(int nests = 1000, int depth = 999) {
    std::string yaml = "proxies: [{name: n1, type: ss, server: a.example, port: 8388}]\nunused: [";
    const std::string nest = std::string(std::size_t(depth - 1), '[') + std::string(std::size_t(depth - 1), ']');
    for (int i = 0; i < nests; ++i) yaml += (i ? "," : "") + nest;
    yaml += "]\n";
    return QByteArray::fromStdString(yaml);
}

}  // namespace tessiv::testing
