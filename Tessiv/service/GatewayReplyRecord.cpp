/*
 * Checks an opened reply payload and splits it by its "ok" member. The payload is outlined rather
 * than built into a tree, and a parse error leaves as the same PanelError::invalidResponse as a
 * wrong shape.
 */
#include "service/GatewayReplyRecord.h"

#include "service/PanelError.h"

namespace tessiv {

namespace {

// Absent and null both give nothing; a number or other type fails the whole reply.
std::optional<QString> optionalText(const JsonObjectView& record, std::string_view name) {
    const JsonObjectView::Member* member = record.find(name);
    if (!member || member->type == JsonValue::Type::Null) return std::nullopt;
    if (member->type != JsonValue::Type::String) throw PanelError::invalidResponse();
    // Undecoded in the outline; a short text read on its own.
    return member->value.value().toQString();
}

}  // namespace

GatewayReplyRecord GatewayReplyRecord::read(QByteArrayView payload) {
    std::optional<JsonObjectView> record;
    try {
        record.emplace(JsonObjectView::outline(payload));
    } catch (const JsonParseError&) {
        throw PanelError::invalidResponse();
    }
    const JsonObjectView::Member* ok = record->find("ok");
    if (!record->isObject() || record->hasDuplicateMembers() || !ok || ok->type != JsonValue::Type::Bool) {
        throw PanelError::invalidResponse();
    }
    GatewayReplyRecord reply;
    reply.ok = ok->boolean;
    if (reply.ok) {
        const JsonObjectView::Member* data = record->find("data");
        if (!data) throw PanelError::invalidResponse();
        // Still a view: the payload's bytes must outlive every use of the data.
        reply.data = data->value;
    } else {
        reply.code = optionalText(*record, "code");
        reply.message = optionalText(*record, "message");
    }
    return reply;
}

}  // namespace tessiv
