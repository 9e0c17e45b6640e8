#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessiv {

// The resolved tag of a YAML node.
enum class YamlTag : std::uint8_t {
    null,
    boolean,
    integer,
    floatingPoint,
    timestamp,
    merge,
    binary,
    text,
    mapping,
    sequence,
    // An explicit tag we do not know; such a node has no native value.
    other,
};

// YAML 1.1 tag resolution and scalar values. Only plain scalars without a
// tag are resolved implicitly; quoted and block scalars are texts.
class YamlResolver {
public:
    // The tag of a plain, untagged scalar by the YAML 1.1 implicit rules.
    static YamlTag resolvePlain(std::string_view text);
    // The tag an explicit tag name (as libyaml expands it) stands for. "!" is
    // the non-specific tag: text for scalars, the kind's own tag otherwise.
    static YamlTag explicitScalarTag(std::string_view tagName);
    static YamlTag explicitCollectionTag(std::string_view tagName, YamlTag kindTag);

    static bool isNull(std::string_view text);
    static std::optional<bool> boolean(std::string_view text);
    // Every YAML 1.1 integer notation; none when the value leaves 64 bits.
    static std::optional<std::int64_t> integer(std::string_view text);
    // Finite and non-finite values alike.
    static std::optional<double> floatingPoint(std::string_view text);
    static bool isTimestamp(std::string_view text);
};

}  // namespace tessiv
