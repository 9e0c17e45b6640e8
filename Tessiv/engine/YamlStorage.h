#pragma once

#include "engine/YamlNode.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessiv::yaml_detail {

// Flat storage of one document. Scalars point into `text`; collections into
// `children` (a mapping's keys and values interleaved).
struct Record {
    YamlNode::Kind kind;
    YamlTag tag;
    std::uint32_t first;  // text offset or first child
    std::uint32_t count;  // text length, items or pairs
};

struct Storage {
    std::string text;
    std::vector<Record> records;
    std::vector<std::uint32_t> children;
    // Text key -> last pair, only for large mappings, so that lookups in a
    // mapping that many aliases share stay cheap.
    std::unordered_map<std::uint32_t, std::unordered_map<std::string_view, std::uint32_t>> keyIndexes;

    std::string_view scalarText(const Record& record) const {
        return std::string_view(text).substr(record.first, record.count);
    }
};

}  // namespace tessiv::yaml_detail
