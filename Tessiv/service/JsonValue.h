#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessiv {

struct PlainBlocks;

// Raised when a text is not JSON: a syntax error, invalid UTF-8, a number
// out of range, or nesting deeper than allowed. It is the reader's own error,
// distinct from every subsystem's error type.
class JsonParseError final : public std::exception {
public:
    explicit JsonParseError(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// An immutable JSON tree as the service receives it. Unlike a plain DOM it
// tells an integer from a fraction ("1" and "1.0" differ), keeps every
// number's text so that long decimals survive, and keeps repeated object
// members so that each reader can refuse an ambiguous document. Copies share
// the nodes.
class JsonValue {
public:
    enum class Type { Null, Bool, Integer, Fraction, String, Array, Object };

    struct Member;
    using Array = std::vector<JsonValue>;
    using Members = std::vector<Member>;

    // Nesting deeper than this is refused while parsing.
    static constexpr int kDefaultMaxDepth = 256;

    // Parses one JSON value (any type at the top) from UTF-8 bytes; trailing
    // bytes other than white space are an error.
    static JsonValue parse(std::string_view utf8, int maxDepth = kDefaultMaxDepth);
    static JsonValue parse(QByteArrayView utf8, int maxDepth = kDefaultMaxDepth) {
        return parse(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())), maxDepth);
    }

    JsonValue() = default;  // null
    static JsonValue boolean(bool value);
    // A number from its JSON text; the text decides between integer and fraction.
    static JsonValue number(std::string text);
    static JsonValue string(std::string utf8);
    static JsonValue array(Array elements);
    // Members in document order; repeated names are kept and flagged.
    static JsonValue object(Members members);

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isBool() const { return m_type == Type::Bool; }
    bool isInteger() const { return m_type == Type::Integer; }
    bool isFraction() const { return m_type == Type::Fraction; }
    bool isNumber() const { return isInteger() || isFraction(); }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isObject() const { return m_type == Type::Object; }

    // Typed reads; nothing when the value has another type (or, for the
    // integer reads, does not fit).
    std::optional<bool> toBool() const;
    std::optional<std::int64_t> toInt64() const;
    std::optional<std::uint64_t> toUInt64() const;
    std::optional<double> toDouble() const;
    // The number's JSON text exactly as written ("-0" reads as "0").
    std::optional<std::string_view> numberText() const;
    std::optional<std::string_view> stringView() const;
    std::optional<QString> toQString() const;

    // Elements of an array, members of an object; empty for other types.
    const Array& elements() const;
    const Members& members() const;
    // The first member of that name, or nothing (also for non-objects).
    const JsonValue* find(std::string_view name) const;
    // True when this object repeats a member name.
    bool hasDuplicateMembers() const;
    // True when this value or anything inside it repeats a member name.
    bool containsDuplicateMembers() const;

    // Compact JSON text; numbers are written with their original text.
    std::string serialized() const;
    // One JSON string literal: quotation mark, backslash and the named control
    // characters escaped, other controls as \u00xx, everything else (the
    // solidus and non-ASCII included) unchanged.
    static std::string quoted(std::string_view utf8);

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    struct ObjectNode;
    Type m_type = Type::Null;
    bool m_bool = false;
    std::shared_ptr<const std::string> m_text;  // number text or string
    std::shared_ptr<const Array> m_array;
    std::shared_ptr<const ObjectNode> m_object;
};

struct JsonValue::Member {
    std::string name;
    JsonValue value;
};

// One JSON value's text, checked as part of its document and read only when
// asked: whole as a tree, or, for an array, one element's tree at a time, so
// that a long list never stands as one tree beside the records made from it.
// A view: the document's bytes must outlive it.
class JsonText {
public:
    JsonText() = default;  // null

    // Checks a whole text exactly as JsonValue::parse does, with the same errors.
    static JsonText parse(std::string_view utf8, int maxDepth = JsonValue::kDefaultMaxDepth);
    static JsonText parse(QByteArrayView utf8, int maxDepth = JsonValue::kDefaultMaxDepth) {
        return parse(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())), maxDepth);
    }

    JsonValue::Type type() const { return m_type; }
    bool isNull() const { return m_type == JsonValue::Type::Null; }
    bool isArray() const { return m_type == JsonValue::Type::Array; }
    bool isObject() const { return m_type == JsonValue::Type::Object; }
    bool isString() const { return m_type == JsonValue::Type::String; }
    // The value's text as written, without the white space around it.
    std::string_view text() const { return m_text; }
    // Elements of an array or members of an object (repeats included); 0 otherwise.
    std::size_t size() const { return m_size; }

    // The value as a tree.
    JsonValue value() const;
    // Each element of an array in order, each as a tree of its own that is
    // gone when `visit` returns; nothing for other types. What `visit`
    // throws ends the walk and reaches the caller.
    void forEachElement(const std::function<void(const JsonValue& element)>& visit) const;

private:
    friend class JsonReader;
    JsonText(std::string_view text, JsonValue::Type type, std::size_t size, int maxDepth)
        : m_text(text), m_type(type), m_size(size), m_maxDepth(maxDepth) {}

    std::string_view m_text = "null";
    JsonValue::Type m_type = JsonValue::Type::Null;
    std::size_t m_size = 0;
    int m_maxDepth = JsonValue::kDefaultMaxDepth;
};

// The top level of a JSON document read without building a tree. The whole
// text is checked exactly as JsonValue::parse checks it (with the same
// errors), but only the members of a top-level object are kept: each as its
// name, its type and, for a string or a number, its text. A string's text is
// a view into the document unless escapes had to be decoded, so a document
// made of a few members holding long strings is read without copying them.
// Views stay valid while the document's bytes and this reader live; it can be
// moved but not copied.
class JsonObjectView {
public:
    struct Member {
        std::string_view name;
        JsonValue::Type type = JsonValue::Type::Null;
        std::string_view text;  // the decoded string (not in an outline), or the number's JSON text
        bool boolean = false;
        JsonText value;  // the member's value as written

        bool isString() const { return type == JsonValue::Type::String; }
        // The integer when the member is one and it fits.
        std::optional<std::int64_t> toInt64() const;
    };

    // `plain`, when the decoder of the text noted it, lets strings be read
    // over the blocks it shows need no attention.
    static JsonObjectView parse(std::string_view utf8, int maxDepth = JsonValue::kDefaultMaxDepth,
                                const PlainBlocks* plain = nullptr);
    static JsonObjectView parse(QByteArrayView utf8, int maxDepth = JsonValue::kDefaultMaxDepth,
                                const PlainBlocks* plain = nullptr) {
        return parse(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())), maxDepth, plain);
    }
    // As parse, checked the same, but string members are not decoded: their
    // `text` stays empty and only `value` holds them, so a long escaped
    // string is not copied just to be looked at later.
    static JsonObjectView outline(std::string_view utf8, int maxDepth = JsonValue::kDefaultMaxDepth);
    static JsonObjectView outline(QByteArrayView utf8, int maxDepth = JsonValue::kDefaultMaxDepth) {
        return outline(std::string_view(utf8.data(), static_cast<size_t>(utf8.size())), maxDepth);
    }

    JsonObjectView(JsonObjectView&&) = default;
    JsonObjectView& operator=(JsonObjectView&&) = default;
    JsonObjectView(const JsonObjectView&) = delete;
    JsonObjectView& operator=(const JsonObjectView&) = delete;

    // False when the document is not an object (then it has no members).
    bool isObject() const { return m_isObject; }
    // In document order, repeated names included.
    const std::vector<Member>& members() const { return m_members; }
    // The first member of that name, or nothing.
    const Member* find(std::string_view name) const;
    bool hasDuplicateMembers() const { return m_duplicates; }

private:
    JsonObjectView() = default;
    friend class JsonReader;

    bool m_isObject = false;
    bool m_duplicates = false;
    std::vector<Member> m_members;
    std::vector<std::unique_ptr<std::string>> m_decoded;  // strings and names that held escapes
};

}  // namespace tessiv
