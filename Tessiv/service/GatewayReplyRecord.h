#pragma once

#include "service/JsonValue.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace tessiv {

// The record a gateway reply's payload opens to: {"ok":true,"data":…} or
// {"ok":false,"code":…,"message":…}. The whole text is checked, but the data
// stays text until its reader asks for it, so a long list is never a tree
// beside the records made from it.
struct GatewayReplyRecord {
    bool ok = false;
    JsonText data;  // with ok; a view into the payload's bytes
    std::optional<QString> code;
    std::optional<QString> message;

    // PanelError::invalidResponse unless the text is one JSON object without
    // repeated member names whose "ok" is a Boolean; with ok, "data" must be
    // present; without it, "code" and "message" are texts when present and
    // not null.
    static GatewayReplyRecord read(QByteArrayView payload);
};

// A reply data's decoder either reads the data's text as it stands (a list
// then goes element by element) or is given the data as one tree. Not a type
// for anything else, so overloads on a decoder can step aside.
template <typename Decode>
using DecodedData = typename std::conditional_t<std::is_invocable_v<Decode&, const JsonText&>,
                                                std::invoke_result<Decode&, const JsonText&>,
                                                std::invoke_result<Decode&, const JsonValue&>>::type;

template <typename Decode>
DecodedData<Decode> decodedData(Decode& decode, const JsonText& data) {
    if constexpr (std::is_invocable_v<Decode&, const JsonText&>) {
        return decode(data);
    } else {
        return decode(data.value());
    }
}

}  // namespace tessiv
