/*
 * Reads the flat node storage, either step by step through YamlNode or as a whole JSON value
 * through JsonConverter. A YamlNode is a storage pointer and a record index; for a collection, the
 * record's first and count select a run of children, which hold further indexes. jsonValue() walks
 * that structure by recursion, with depth and node count both limited, and a single part that has
 * no JSON form makes the whole result empty.
 */
#include "engine/YamlNode.h"

#include "engine/YamlStorage.h"

#include <cmath>
#include <vector>

namespace tessiv {

using yaml_detail::Record;

namespace {

class JsonConverter {
public:
    JsonConverter(const yaml_detail::Storage& storage, int maxDepth, std::size_t maxNodes)
        : m_storage(storage), m_maxDepth(maxDepth), m_remaining(maxNodes) {}

    std::optional<nlohmann::json> convert(std::uint32_t index, int depth) {
        // The node converted first has depth 0, so a limit of 1 admits it and its direct children.
        // The budget is shared by the whole walk and an aliased node is charged at each use, which
        // bounds the growth from nested aliases.
        if (depth > m_maxDepth || m_remaining == 0) return std::nullopt;
        --m_remaining;
        const Record& record = m_storage.records[index];
        switch (record.kind) {
            case YamlNode::Kind::scalar:
                return scalar(record);
            case YamlNode::Kind::sequence:
                return sequence(record, depth);
            case YamlNode::Kind::mapping:
                return mapping(record, depth);
        }
        return std::nullopt;
    }

private:
    std::optional<nlohmann::json> scalar(const Record& record) const {
        const std::string_view text = m_storage.scalarText(record);
        switch (record.tag) {
            case YamlTag::text:
                return nlohmann::json(std::string(text));
            case YamlTag::null:
                // An explicit tag may not match the text, so the content is checked again here.
                if (!YamlResolver::isNull(text)) return std::nullopt;
                return nlohmann::json(nullptr);
            case YamlTag::boolean:
                if (const auto value = YamlResolver::boolean(text)) return nlohmann::json(*value);
                return std::nullopt;
            case YamlTag::integer:
                if (const auto value = YamlResolver::integer(text)) return nlohmann::json(*value);
                return std::nullopt;
            case YamlTag::floatingPoint:
                // JSON has no form for infinity or NaN.
                if (const auto value = YamlResolver::floatingPoint(text); value && std::isfinite(*value)) {
                    return nlohmann::json(*value);
                }
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    std::optional<nlohmann::json> sequence(const Record& record, int depth) {
        if (record.tag != YamlTag::sequence) return std::nullopt;
        auto result = nlohmann::json::array();
        for (std::uint32_t i = 0; i < record.count; ++i) {
            auto item = convert(m_storage.children[record.first + i], depth + 1);
            if (!item) return std::nullopt;
            result.push_back(std::move(*item));
        }
        return result;
    }

    // Explicit keys win over merged ones; of several merged mappings the
    // earlier wins. A repeated key, "<<" included, counts by its last pair.
    std::optional<nlohmann::json> mapping(const Record& record, int depth) {
        if (record.tag != YamlTag::mapping) return std::nullopt;
        auto result = nlohmann::json::object();
        std::optional<std::uint32_t> mergeValue;
        for (std::uint32_t i = 0; i < record.count; ++i) {
            const std::uint32_t keyIndex = m_storage.children[record.first + 2 * i];
            const std::uint32_t valueIndex = m_storage.children[record.first + 2 * i + 1];
            const Record& key = m_storage.records[keyIndex];
            if (m_remaining == 0) return std::nullopt;
            // Keys are charged as well: {a: 1} takes three, for the mapping, the key and the
            // value.
            --m_remaining;
            if (key.kind == YamlNode::Kind::scalar && key.tag == YamlTag::merge) {
                // Held back until the explicit keys are in. With << giving a: 1 and b: 2 beside an
                // explicit a: 3, the result is a: 3 and b: 2, wherever << stands.
                mergeValue = valueIndex;
                continue;
            }
            if (key.kind != YamlNode::Kind::scalar || key.tag != YamlTag::text) return std::nullopt;
            auto value = convert(valueIndex, depth + 1);
            if (!value) return std::nullopt;
            result[std::string(m_storage.scalarText(key))] = std::move(*value);
        }
        if (mergeValue && !merge(result, *mergeValue, depth)) return std::nullopt;
        return result;
    }

    // Takes one mapping or a sequence of mappings. Each source goes through convert(), so its own
    // merges are applied first and it counts towards both limits.
    bool merge(nlohmann::json& result, std::uint32_t valueIndex, int depth) {
        const Record& value = m_storage.records[valueIndex];
        std::vector<std::uint32_t> sources;
        if (value.kind == YamlNode::Kind::mapping) {
            sources.push_back(valueIndex);
        } else if (value.kind == YamlNode::Kind::sequence && value.tag == YamlTag::sequence) {
            for (std::uint32_t i = 0; i < value.count; ++i) sources.push_back(m_storage.children[value.first + i]);
        } else {
            return false;
        }
        for (const std::uint32_t source : sources) {
            if (m_storage.records[source].kind != YamlNode::Kind::mapping) return false;
            auto merged = convert(source, depth + 1);
            if (!merged) return false;
            // emplace() leaves an existing key alone, which gives explicit keys and earlier
            // sources their precedence.
            for (auto& [key, member] : merged->items()) result.emplace(key, std::move(member));
        }
        return true;
    }

    const yaml_detail::Storage& m_storage;
    int m_maxDepth;
    std::size_t m_remaining;
};

}  // namespace

YamlNode::Kind YamlNode::kind() const {
    return m_storage->records[m_index].kind;
}

YamlTag YamlNode::tag() const {
    return m_storage->records[m_index].tag;
}

std::optional<std::string_view> YamlNode::scalarText() const {
    const Record& record = m_storage->records[m_index];
    if (record.kind != Kind::scalar) return std::nullopt;
    return m_storage->scalarText(record);
}

std::size_t YamlNode::size() const {
    const Record& record = m_storage->records[m_index];
    // Items for a sequence, pairs for a mapping.
    return record.kind == Kind::scalar ? 0 : record.count;
}

// The index must be below size() and the node a sequence; neither is checked here. The same holds
// for key() and the indexed value() on a mapping.
YamlNode YamlNode::item(std::size_t index) const {
    return {m_storage, m_storage->children[m_storage->records[m_index].first + index]};
}

YamlNode YamlNode::key(std::size_t index) const {
    // Pair 1 has its key at first + 2 and its value at first + 3.
    return {m_storage, m_storage->children[m_storage->records[m_index].first + 2 * index]};
}

YamlNode YamlNode::value(std::size_t index) const {
    return {m_storage, m_storage->children[m_storage->records[m_index].first + 2 * index + 1]};
}

// Looks at the mapping's own pairs only: those merged in through << are not followed here, unlike
// in jsonValue().
std::optional<YamlNode> YamlNode::value(std::string_view key) const {
    const Record& record = m_storage->records[m_index];
    if (record.kind != Kind::mapping) return std::nullopt;
    if (const auto indexed = m_storage->keyIndexes.find(m_index); indexed != m_storage->keyIndexes.end()) {
        const auto pair = indexed->second.find(key);
        // The index covers all text keys of the mapping, so a miss is final.
        if (pair == indexed->second.end()) return std::nullopt;
        return value(pair->second);
    }
    // Goes backwards so that the last pair of a repeated key wins, as in the index.
    for (std::uint32_t i = record.count; i-- > 0;) {
        const Record& keyRecord = m_storage->records[m_storage->children[record.first + 2 * i]];
        if (keyRecord.kind == Kind::scalar && keyRecord.tag == YamlTag::text &&
            m_storage->scalarText(keyRecord) == key) {
            return value(i);
        }
    }
    return std::nullopt;
}

std::optional<nlohmann::json> YamlNode::jsonValue(int maxDepth, std::size_t maxNodes) const {
    return JsonConverter(*m_storage, maxDepth, maxNodes).convert(m_index, 0);
}

}  // namespace tessiv
