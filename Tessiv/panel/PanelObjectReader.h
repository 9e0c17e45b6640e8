#pragma once

#include "service/JsonValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tessiv {

// A panel record that cannot be read from a reply's data. The description is
// a diagnostic ("Expected an integer."), never shown: the gateway turns any
// decoding failure into PanelError::invalidResponse.
class PanelDecodingError final : public std::exception {
public:
    PanelDecodingError(std::string key, std::string description);
    const char* what() const noexcept override { return m_what.c_str(); }
    const std::string& key() const { return m_key; }
    const std::string& description() const { return m_description; }

private:
    std::string m_key;
    std::string m_description;
    std::string m_what;
};

// What the integer fallback of a lenient flag yields (a JSON Boolean always
// counts at its value). The variants are part of the wire contract.
enum class PanelFlagVariant {
    oneMeansYes,      // A: 1 true, anything else (also no integer) false
    nonZeroMeansYes,  // B: 0 false, any other integer true, no integer absent
    strictZeroOne,    // C: 0 false, 1 true, anything else absent
    requiredZeroOne,  // D: 0 false, 1 true, anything else fails the record
};

// The lenient integer of one JSON value: an integer JSON number in the signed
// 64-bit range (12, 12.0 and 1.2e1 all give 12), or a JSON text that is
// exactly [+-]?[0-9]+ within that range (not trimmed). Anything else: nothing.
std::optional<qint64> panelInteger(const JsonValue& value);

// A reply's data that must be a JSON Boolean ("Expected a Boolean." else).
bool panelBoolean(const JsonValue& value);

// The keyed reader of one JSON object of a panel reply. Every panel record
// reads its members through these rules, so numbers given as text, missing
// members and nulls are treated alike everywhere. Keys match exactly; keys a
// record does not name are ignored. Later panel records reuse this reader.
//
// Rules that fail throw PanelDecodingError at the key; the others never throw.
class PanelObjectReader {
public:
    // Fails unless the value is a JSON object.
    explicit PanelObjectReader(const JsonValue& object);

    const JsonValue& object() const { return m_object; }
    // The member (the first of that name), or null for a missing one.
    const JsonValue* member(std::string_view key) const { return m_object.find(key); }
    bool contains(std::string_view key) const { return member(key) != nullptr; }
    // Present and not null.
    bool hasValue(std::string_view key) const;

    // Lenient integer: never fails.
    std::optional<qint64> integer(std::string_view key) const;
    // "Expected an integer." when the lenient integer is absent.
    qint64 requiredInteger(std::string_view key) const;
    // As requiredInteger, and "Expected a nonnegative integer." below 0.
    qint64 requiredNonnegativeInteger(std::string_view key) const;
    // Unix seconds of 1 or more; anything else is no time. Never fails.
    std::optional<QDateTime> timestamp(std::string_view key) const;

    // A JSON text, unchanged; fails when missing, null or another type.
    QString requiredText(std::string_view key) const;
    // Absent when missing or null; fails when present with another type.
    std::optional<QString> optionalText(std::string_view key) const;
    // A JSON text, or absent for anything else. Never fails.
    std::optional<QString> lenientText(std::string_view key) const;

    // A JSON Boolean, else the lenient integer mapped by the variant. Only
    // the required variant can fail ("Expected the flag."-style descriptions
    // are the record's; pass one for that variant).
    std::optional<bool> flag(std::string_view key, PanelFlagVariant variant,
                             std::string_view failure = "Expected a flag.") const;

    // A JSON list whose every element decodes with `decode` (which may throw
    // PanelDecodingError); fails when missing, null, not a list, or when one
    // element fails.
    template <typename Decode>
    auto requiredList(std::string_view key, Decode decode) const -> QList<decltype(decode(JsonValue()))> {
        const JsonValue* value = member(key);
        if (!value || !value->isArray()) throw PanelDecodingError(std::string(key), "Expected a list.");
        return decodeList(*value, decode);
    }
    // As requiredList, but an empty list whenever anything about it fails.
    template <typename Decode>
    auto defaultedList(std::string_view key, Decode decode) const -> QList<decltype(decode(JsonValue()))> {
        try {
            return requiredList(key, decode);
        } catch (const PanelDecodingError&) {
            return {};
        }
    }
    // A defaulted list of JSON texts.
    QStringList defaultedTextList(std::string_view key) const;

    // Decodes every element of a JSON array in order; one failure fails all.
    template <typename Decode>
    static auto decodeList(const JsonValue& array, Decode decode) -> QList<decltype(decode(JsonValue()))> {
        if (!array.isArray()) throw PanelDecodingError({}, "Expected a list.");
        QList<decltype(decode(JsonValue()))> result;
        result.reserve(static_cast<qsizetype>(array.elements().size()));
        for (const JsonValue& element : array.elements()) result.append(decode(element));
        return result;
    }
    // The same from the array's text: each element is a tree only while it
    // is decoded, so the list never stands as a tree beside its records.
    template <typename Decode>
    static auto decodeList(const JsonText& array, Decode decode) -> QList<decltype(decode(JsonValue()))> {
        if (!array.isArray()) throw PanelDecodingError({}, "Expected a list.");
        QList<decltype(decode(JsonValue()))> result;
        result.reserve(static_cast<qsizetype>(array.size()));
        array.forEachElement([&](const JsonValue& element) { result.append(decode(element)); });
        return result;
    }

private:
    JsonValue m_object;
};

}  // namespace tessiv
