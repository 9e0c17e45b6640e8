#pragma once

#include "engine/YamlResolver.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessiv {

namespace yaml_detail {
struct Storage;
}

// One node of a parsed YAML document: a scalar (text and resolved tag), a
// mapping (pairs in document order) or a sequence. A cheap handle into its
// YamlDocument, which must outlive it. An anchored node is stored once and
// every alias refers to it, so walks see it once per occurrence.
class YamlNode {
public:
    enum class Kind : std::uint8_t { scalar, mapping, sequence };

    Kind kind() const;
    bool isScalar() const { return kind() == Kind::scalar; }
    bool isMapping() const { return kind() == Kind::mapping; }
    bool isSequence() const { return kind() == Kind::sequence; }
    YamlTag tag() const;

    // The text of a scalar whatever its tag, as UTF-8; none for a collection.
    std::optional<std::string_view> scalarText() const;

    // Items of a sequence, pairs of a mapping; 0 for a scalar.
    std::size_t size() const;
    YamlNode item(std::size_t index) const;
    YamlNode key(std::size_t index) const;
    YamlNode value(std::size_t index) const;
    // The value of the last pair whose key is the text `key`; merge keys are
    // not followed here.
    std::optional<YamlNode> value(std::string_view key) const;

    // The node as a native value when that is valid JSON at every depth:
    // texts, finite numbers, Booleans, null, and lists and text-keyed maps of
    // these, merge keys applied. None for timestamps, binary data, non-finite
    // numbers, integers beyond 64 bits, non-text keys and unknown tags, and
    // for trees deeper than `maxDepth` levels or larger than `maxNodes`
    // visited nodes (aliases count per occurrence).
    std::optional<nlohmann::json> jsonValue(int maxDepth = 32, std::size_t maxNodes = 100000) const;

    friend bool operator==(const YamlNode& a, const YamlNode& b) {
        return a.m_storage == b.m_storage && a.m_index == b.m_index;
    }

private:
    friend class YamlDocument;
    YamlNode(const yaml_detail::Storage* storage, std::uint32_t index) : m_storage(storage), m_index(index) {}

    const yaml_detail::Storage* m_storage;
    std::uint32_t m_index;
};

}  // namespace tessiv
