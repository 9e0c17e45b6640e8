#include "service/JsonValue.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <unordered_set>

namespace tessiv {

struct JsonValue::ObjectNode {
    Members members;
    bool duplicates = false;
};

namespace {

const JsonValue::Array kNoElements;
const JsonValue::Members kNoMembers;

bool isFractionText(std::string_view text) {
    return text.find_first_of(".eE") != std::string_view::npos;
}

// The whole text as a number of that type; nothing when it does not fit.
template <typename Number>
std::optional<Number> wholeNumber(const std::string& text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Builds the tree from nlohmann's SAX events. The parser itself is not
// recursive; the depth limit keeps our tree (whose destruction is) shallow.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(int maxDepth) : m_maxDepth(maxDepth) {}

    bool null() override { return add(JsonValue()); }
    bool boolean(bool value) override { return add(JsonValue::boolean(value)); }
    bool number_integer(number_integer_t value) override { return add(JsonValue::number(std::to_string(value))); }
    bool number_unsigned(number_unsigned_t value) override { return add(JsonValue::number(std::to_string(value))); }
    bool number_float(number_float_t, const string_t& text) override { return add(JsonValue::number(text)); }
    bool string(string_t& value) override { return add(JsonValue::string(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        m_stack.back().key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        m_error = error.what();
        return false;
    }

    JsonValue take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    struct Frame {
        bool isObject = false;
        JsonValue::Array elements;
        JsonValue::Members members;
        std::string key;
    };

    bool open(bool isObject) {
        if (static_cast<int>(m_stack.size()) >= m_maxDepth) {
            m_error = "JSON nesting is too deep";
            return false;
        }
        m_stack.push_back(Frame{isObject, {}, {}, {}});
        return true;
    }

    bool close() {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        return add(frame.isObject ? JsonValue::object(std::move(frame.members))
                                  : JsonValue::array(std::move(frame.elements)));
    }

    bool add(JsonValue value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
        } else if (m_stack.back().isObject) {
            m_stack.back().members.push_back({std::move(m_stack.back().key), std::move(value)});
        } else {
            m_stack.back().elements.push_back(std::move(value));
        }
        return true;
    }

    int m_maxDepth;
    std::vector<Frame> m_stack;
    JsonValue m_root;
    std::string m_error;
};

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xf]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void serialize(const JsonValue& value, std::string& out) {
    switch (value.type()) {
    case JsonValue::Type::Null: out += "null"; break;
    case JsonValue::Type::Bool: out += *value.toBool() ? "true" : "false"; break;
    case JsonValue::Type::Integer:
    case JsonValue::Type::Fraction: out += *value.numberText(); break;
    case JsonValue::Type::String: appendQuoted(out, *value.stringView()); break;
    case JsonValue::Type::Array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value.elements()) {
            if (!first) out.push_back(',');
            first = false;
            serialize(element, out);
        }
        out.push_back(']');
        break;
    }
    case JsonValue::Type::Object: {
        out.push_back('{');
        bool first = true;
        for (const auto& member : value.members()) {
            if (!first) out.push_back(',');
            first = false;
            appendQuoted(out, member.name);
            out.push_back(':');
            serialize(member.value, out);
        }
        out.push_back('}');
        break;
    }
    }
}

}  // namespace

std::string JsonValue::quoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    appendQuoted(out, utf8);
    return out;
}

JsonValue JsonValue::parse(std::string_view utf8, int maxDepth) {
    TreeBuilder builder(maxDepth);
    const bool ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) throw JsonParseError(builder.error().empty() ? std::string("not JSON") : builder.error());
    return builder.take();
}

JsonValue JsonValue::boolean(bool value) {
    JsonValue v;
    v.m_type = Type::Bool;
    v.m_bool = value;
    return v;
}

JsonValue JsonValue::number(std::string text) {
    JsonValue v;
    v.m_type = isFractionText(text) ? Type::Fraction : Type::Integer;
    v.m_text = std::make_shared<const std::string>(std::move(text));
    return v;
}

JsonValue JsonValue::string(std::string utf8) {
    JsonValue v;
    v.m_type = Type::String;
    v.m_text = std::make_shared<const std::string>(std::move(utf8));
    return v;
}

JsonValue JsonValue::array(Array elements) {
    JsonValue v;
    v.m_type = Type::Array;
    v.m_array = std::make_shared<const Array>(std::move(elements));
    return v;
}

JsonValue JsonValue::object(Members members) {
    auto node = std::make_shared<ObjectNode>();
    std::unordered_set<std::string_view> seen;
    seen.reserve(members.size());
    for (const auto& member : members) {
        if (!seen.insert(member.name).second) node->duplicates = true;
    }
    node->members = std::move(members);
    JsonValue v;
    v.m_type = Type::Object;
    v.m_object = std::move(node);
    return v;
}

std::optional<bool> JsonValue::toBool() const {
    if (m_type != Type::Bool) return std::nullopt;
    return m_bool;
}

std::optional<std::int64_t> JsonValue::toInt64() const {
    if (m_type != Type::Integer) return std::nullopt;
    return wholeNumber<std::int64_t>(*m_text);
}

std::optional<std::uint64_t> JsonValue::toUInt64() const {
    if (m_type != Type::Integer || m_text->starts_with('-')) return std::nullopt;
    return wholeNumber<std::uint64_t>(*m_text);
}

std::optional<double> JsonValue::toDouble() const {
    if (!isNumber()) return std::nullopt;
    return std::strtod(m_text->c_str(), nullptr);
}

std::optional<std::string_view> JsonValue::numberText() const {
    if (!isNumber()) return std::nullopt;
    return std::string_view(*m_text);
}

std::optional<std::string_view> JsonValue::stringView() const {
    if (m_type != Type::String) return std::nullopt;
    return std::string_view(*m_text);
}

std::optional<QString> JsonValue::toQString() const {
    if (m_type != Type::String) return std::nullopt;
    return QString::fromUtf8(m_text->data(), static_cast<qsizetype>(m_text->size()));
}

const JsonValue::Array& JsonValue::elements() const {
    return m_array ? *m_array : kNoElements;
}

const JsonValue::Members& JsonValue::members() const {
    return m_object ? m_object->members : kNoMembers;
}

const JsonValue* JsonValue::find(std::string_view name) const {
    for (const auto& member : members()) {
        if (member.name == name) return &member.value;
    }
    return nullptr;
}

bool JsonValue::hasDuplicateMembers() const {
    return m_object && m_object->duplicates;
}

bool JsonValue::containsDuplicateMembers() const {
    if (hasDuplicateMembers()) return true;
    for (const auto& element : elements()) {
        if (element.containsDuplicateMembers()) return true;
    }
    for (const auto& member : members()) {
        if (member.value.containsDuplicateMembers()) return true;
    }
    return false;
}

std::string JsonValue::serialized() const {
    std::string out;
    serialize(*this, out);
    return out;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.m_type != b.m_type) return false;
    switch (a.m_type) {
    case JsonValue::Type::Null: return true;
    case JsonValue::Type::Bool: return a.m_bool == b.m_bool;
    case JsonValue::Type::Integer:
    case JsonValue::Type::Fraction:
    case JsonValue::Type::String: return *a.m_text == *b.m_text;
    case JsonValue::Type::Array: return a.elements() == b.elements();
    case JsonValue::Type::Object: {
        const auto& left = a.members();
        const auto& right = b.members();
        if (left.size() != right.size()) return false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (left[i].name != right[i].name || !(left[i].value == right[i].value)) return false;
        }
        return true;
    }
    }
    return false;
}

}  // namespace tessiv
