#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace tessiv::platform {

// Property lists as Qt values, over libplist. A dictionary is a QVariantMap,
// an array a QVariantList, data a QByteArray, a date a QDateTime (UTC), an
// integer a qint64 (or quint64 past its range), a real a double.
class PropertyList {
public:
    enum class Format { Binary, Xml };

    // Parses a binary or XML property list; nothing when it is not one.
    static std::optional<QVariant> parse(const QByteArray& bytes);

    // Writes a value; nothing when it holds a type a property list cannot.
    static std::optional<QByteArray> serialize(const QVariant& value, Format format);
};

}  // namespace tessiv::platform
