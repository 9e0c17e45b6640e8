#pragma once

#include "engine/YamlNode.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessiv {

namespace yaml_detail {
struct Storage;
}

// A syntax error, a second document, an undefined alias, an alias to a node
// that is not finished yet (which would make the tree endless), flow
// collections nested more than 1,000 levels deep, or so much deep flow
// nesting overall that scanning it would take seconds.
class YamlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One YAML document parsed with libyaml's event interface into an immutable
// node tree. Nesting depth costs no recursion, and aliases share their anchor's
// node instead of copying it, so neither alias bombs nor deep block nesting
// can exhaust the stack or memory while parsing.
class YamlDocument {
public:
    // `utf8` must already be valid UTF-8; the parser reads it as UTF-8 only.
    static YamlDocument parse(std::string_view utf8);

    // None for an empty stream.
    std::optional<YamlNode> root() const;
    // Distinct stored nodes (an anchored node once, however often it is used).
    std::size_t storedNodeCount() const;

private:
    YamlDocument(std::shared_ptr<const yaml_detail::Storage> storage, std::optional<std::uint32_t> root);

    std::shared_ptr<const yaml_detail::Storage> m_storage;
    std::optional<std::uint32_t> m_root;
};

}  // namespace tessiv
