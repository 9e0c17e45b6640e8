#pragma once

#include "panel/PanelObjectReader.h"
#include "service/JsonValue.h"

#include <optional>
#include <string_view>

namespace tessiv::testing {

// The record read from JSON text, or nothing when its reader refuses it.
template <typename T>
std::optional<T> decoded(std::string_view json) {
    try {
        return T::fromJson(JsonValue::parse(json));
    } catch (const PanelDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace tessiv::testing
