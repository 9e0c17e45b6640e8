#pragma once

#include "panel/PanelDecimal.h"

#include <optional>

namespace tessiv {

class JsonValue;

// The lenient reader of decimal amounts that come as numbers or as texts
// (commission amounts, invitation figures). Reading never fails: a JSON
// number gives its exact value from its written form; a text, trimmed, must
// be -?digits(.digits)?; anything else gives no number.
struct PanelDecimalValue {
    std::optional<PanelDecimal> number;

    static PanelDecimalValue fromJson(const JsonValue& value);
};

// The exact value of a JSON number as written, or nothing for another type or
// a number beyond the decimal range.
std::optional<PanelDecimal> panelNumberDecimal(const JsonValue& value);

// True for digits with at most one "." between digits: "12", "7.25"; not
// "1.", ".5", "1e3", "1,5" or a sign.
bool isPlainDecimalText(QStringView text);

}  // namespace tessiv
