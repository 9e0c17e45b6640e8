#include "plist/PropertyList.h"

#include <QDateTime>
#include <QHash>

#include <plist/plist.h>

#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tessiv::platform {
namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kPlistEpochOffset = 978307200;

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist hands dates across its interface as 32-bit seconds (1901 to 2069),
// although its binary form is a double. When a binary list is read, a date
// outside that range travels through libplist as a stand-in second that no
// other date of the list uses: its eight bytes in the object table are
// swapped for the stand-in, which is mapped back to the true value.
constexpr double kFirstSecond = std::numeric_limits<int32_t>::min();
// One past the last second rather than the maximum itself, because a fraction still fits:
// 2147483647.5 has the whole second 2147483647, while 2147483648.0 no longer has a 32-bit one.
constexpr double kPastLastSecond = static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0;
// Beyond this (about three million years) a date has no QDateTime.
constexpr double kLargestSeconds = 1e14;

struct DateStandIns {
    std::set<qint64> taken;             // whole seconds of the dates libplist carries itself
    std::map<int32_t, double> seconds;  // stand-in -> true seconds since 2001
    std::map<double, int32_t> standIns;
    int32_t next = std::numeric_limits<int32_t>::min();

    int32_t standInFor(double value) {
        if (const auto known = standIns.find(value); known != standIns.end()) return known->second;
        while (taken.count(next) != 0) ++next;
        seconds.emplace(next, value);
        standIns.emplace(value, next);
        taken.insert(next);
        return next++;
    }
};

bool fitsLibplist(double seconds) { return seconds >= kFirstSecond && seconds < kPastLastSecond; }

// Subtracts in whole milliseconds and converts to double last, so the epoch shift costs no
// precision: 978307201500 ms since 1970 gives 1500 and then 1.5.
double plistSeconds(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch() - kPlistEpochOffset * 1000) / 1000.0;
}

// The offsets of the date objects (marker 0x33, then a big-endian double) of
// a binary property list; nothing when its trailer or offset table does not
// hold together, which leaves the judgement to libplist.
std::optional<std::vector<qsizetype>> binaryDateOffsets(const QByteArray& bytes) {
    constexpr qsizetype kHeader = 8;
    constexpr qsizetype kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer || !bytes.startsWith("bplist0")) return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* trailer = data + bytes.size() - kTrailer;
    const int offsetSize = trailer[6];
    const quint64 count = qFromBigEndian<quint64>(trailer + 8);
    const quint64 tableStart = qFromBigEndian<quint64>(trailer + 24);
    const auto tableEnd = static_cast<quint64>(bytes.size() - kTrailer);
    // Dividing the room by the offset width avoids a product that could overflow for a huge count.
    // With 100 bytes between table start and trailer and 2-byte offsets, at most 50 objects pass.
    // The test of tableStart comes first because the subtraction is unsigned.
    if (offsetSize < 1 || offsetSize > 8 || tableStart > tableEnd ||
        count > (tableEnd - tableStart) / static_cast<quint64>(offsetSize)) {
        return std::nullopt;
    }
    std::vector<qsizetype> dates;
    for (quint64 i = 0; i < count; ++i) {
        quint64 offset = 0;
        for (int b = 0; b < offsetSize; ++b) offset = (offset << 8) | data[tableStart + i * offsetSize + b];
        if (offset + 9 <= tableStart && data[offset] == 0x33) dates.push_back(static_cast<qsizetype>(offset));
    }
    return dates;
}

double dateAt(const QByteArray& bytes, qsizetype offset) {
    return std::bit_cast<double>(qFromBigEndian<quint64>(bytes.constData() + offset + 1));
}

void setDateAt(QByteArray& bytes, qsizetype offset, double seconds) {
    qToBigEndian(std::bit_cast<quint64>(seconds), bytes.data() + offset + 1);
}

// Fails as a whole: one unsupported node, or one nested too deep, makes every enclosing container
// return nothing. The nodes are borrowed, so the caller keeps the root alive during the walk, and
// `dates` must come from the same parse as the tree.
std::optional<QVariant> toVariant(plist_t node, int depth, const DateStandIns& dates) {
    // The root has depth 0, so 65 levels are accepted; the limit bounds the recursion that an
    // input can cause.
    if (depth > 64) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist keeps negative integers as their two's complement.
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        QString value = QString::fromUtf8(text ? text : "");
        std::free(text);
        return QVariant(value);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray value(bytes, static_cast<qsizetype>(length));
        std::free(bytes);
        return QVariant(value);
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        if (const auto standIn = dates.seconds.find(sec); usec == 0 && standIn != dates.seconds.end()) {
            const auto ms = static_cast<qint64>(std::llround(standIn->second * 1000.0)) + kPlistEpochOffset * 1000;
            return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        }
        const qint64 ms = (static_cast<qint64>(sec) + kPlistEpochOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = toVariant(plist_array_get_item(node, i), depth + 1, dates);
            if (!item) return std::nullopt;
            list.append(*item);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null key marks the end of the dictionary. The key copies and the iterator are
            // owned here, which is why the failure path below frees the iterator before it
            // returns.
            if (!key) break;
            const QString name = QString::fromUtf8(key);
            std::free(key);
            auto value = toVariant(item, depth + 1, dates);
            if (!value) {
                std::free(it);
                return std::nullopt;
            }
            map.insert(name, *value);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// Builds a tree the caller must free, or returns null with nothing left allocated: when a child
// fails, the container around it is freed together with the children already attached.
plist_t fromVariant(const QVariant& value, int depth) {
    if (depth > 64) return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return plist_new_uint(value.typeId() == QMetaType::ULongLong ? value.toULongLong()
                                                                      : static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        qint64 sec = ms / 1000;
        qint64 msRest = ms % 1000;
        // Division truncates toward zero, so a date before 2001 is moved to the second below with
        // a positive rest: -1500 ms gives -1 and -500, then -2 and 500.
        if (msRest < 0) {
            msRest += 1000;
            sec -= 1;
        }
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) return nullptr;
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(msRest * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, depth + 1);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            // Appending passes ownership of the child to the array, so from here on it must not be
            // freed on its own. The dictionary below does the same through plist_dict_set_item.
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), depth + 1);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

// The binary form, written here rather than by libplist, whose writer takes
// time growing with the square of the entries and cannot hold dates past
// 2069. Only texts are shared between places.
class BinaryWriter {
public:
    // Call it once per writer: finish names object 0 as the top object, which is the first one
    // pushed, so a second value would be written but not reachable from the top. After a failure
    // the table holds containers that were never filled in, and finish must not be used.
    bool add(const QVariant& value, int depth) { return flatten(value, depth).has_value(); }

    QByteArray finish() const {
        const quint64 count = m_objects.size();
        // A reference must hold the highest object number, count - 1. With 255 objects each
        // reference takes one byte, with 256 it takes two.
        const int refSize = count < 0x100 ? 1 : count < 0x10000 ? 2 : 4;
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object& object : m_objects) {
            offsets.push_back(static_cast<quint64>(out.size()));
            out += object.head;
            for (const quint64 ref : object.refs) appendSized(out, ref, refSize);
        }
        const auto tableStart = static_cast<quint64>(out.size());
        // Object offsets all lie below tableStart, so a width that holds tableStart holds each of
        // them. With the table at 300, every offset takes two bytes.
        const int offsetSize = tableStart < 0x100 ? 1 : tableStart < 0x10000 ? 2 : tableStart < 0x100000000ULL ? 4 : 8;
        for (const quint64 offset : offsets) appendSized(out, offset, offsetSize);
        out += QByteArray(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        appendSized(out, count, 8);
        appendSized(out, 0, 8);
        appendSized(out, tableStart, 8);
        return out;
    }

private:
    struct Object {
        QByteArray head;             // marker, length and inline bytes
        std::vector<quint64> refs;   // the objects it refers to
    };

    static void appendSized(QByteArray& out, quint64 value, int size) {
        for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    }

    // Lengths up to 14 sit in the low half of the marker; longer ones set it to 15 and follow as
    // an integer. Data of 5 bytes starts with 0x45, data of 20 bytes with 0x4f 0x10 0x14.
    static void appendMarker(QByteArray& out, int kind, quint64 length) {
        if (length < 15) {
            out += static_cast<char>((kind << 4) | static_cast<int>(length));
            return;
        }
        out += static_cast<char>((kind << 4) | 0x0f);
        appendInteger(out, length);
    }

    static void appendInteger(QByteArray& out, quint64 value) {
        // Negative numbers (two's complement) always take eight bytes.
        const int power = value < 0x100 ? 0 : value < 0x10000 ? 1 : value < 0x100000000ULL ? 2 : 3;
        // The low bits give the byte count as a power of two: 300 needs two bytes and becomes 0x11
        // 0x01 0x2c.
        out += static_cast<char>(0x10 | power);
        appendSized(out, value, 1 << power);
    }

    static void appendDouble(QByteArray& out, int marker, double value) {
        out += static_cast<char>(marker);
        appendSized(out, std::bit_cast<quint64>(value), 8);
    }

    quint64 push(Object object) {
        m_objects.push_back(std::move(object));
        return m_objects.size() - 1;
    }

    quint64 pushString(const QString& text) {
        // Keys repeat in every entry: each text is written once.
        if (const auto known = m_strings.constFind(text); known != m_strings.cend()) return *known;
        Object object;
        bool ascii = true;
        for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            appendMarker(object.head, 0x5, static_cast<quint64>(text.size()));
            object.head += text.toLatin1();
        } else {
            // The length is in 16-bit units, not bytes or characters: a character outside the
            // basic plane counts as 2 and takes four bytes. One character beyond ASCII is enough
            // to bring the whole text here.
            appendMarker(object.head, 0x6, static_cast<quint64>(text.size()));
            for (const QChar c : text) appendSized(object.head, c.unicode(), 2);
        }
        const quint64 index = push(std::move(object));
        m_strings.insert(text, index);
        return index;
    }

    std::optional<quint64> flatten(const QVariant& value, int depth) {
        if (depth > 64) return std::nullopt;
        Object object;
        switch (value.typeId()) {
        case QMetaType::Bool:
            object.head += static_cast<char>(value.toBool() ? 0x09 : 0x08);
            return push(std::move(object));
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong: {
            const quint64 bits = value.typeId() == QMetaType::ULongLong ? value.toULongLong()
                                                                        : static_cast<quint64>(value.toLongLong());
            // Eight-byte integers are read as signed, and negative numbers are written that way,
            // so 2^63 or more would come back negative. It is refused instead.
            if (value.typeId() == QMetaType::ULongLong && bits > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
                return std::nullopt;
            }
            appendInteger(object.head, bits);
            return push(std::move(object));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            appendDouble(object.head, 0x23, value.toDouble());
            return push(std::move(object));
        case QMetaType::QString:
            return pushString(value.toString());
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            appendMarker(object.head, 0x4, static_cast<quint64>(bytes.size()));
            object.head += bytes;
            return push(std::move(object));
        }
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid()) return std::nullopt;
            appendDouble(object.head, 0x33, plistSeconds(date));
            return push(std::move(object));
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            const QVariantList list = value.toList();
            // The slot is taken before the children are flattened so that the outermost container
            // becomes object 0, the top object in the trailer. It is filled in afterwards through
            // the index, because pushing children can move the vector's elements and would leave a
            // reference dangling.
            const quint64 index = push(Object{});
            std::vector<quint64> refs;
            for (const QVariant& item : list) {
                const auto ref = flatten(item, depth + 1);
                if (!ref) return std::nullopt;
                refs.push_back(*ref);
            }
            appendMarker(m_objects[index].head, 0xA, refs.size());
            m_objects[index].refs = std::move(refs);
            return index;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            const quint64 index = push(Object{});
            std::vector<quint64> keys;
            std::vector<quint64> values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.push_back(pushString(it.key()));
                const auto ref = flatten(it.value(), depth + 1);
                if (!ref) return std::nullopt;
                values.push_back(*ref);
            }
            // The marker counts pairs, so it is written before the values join `keys`. All key
            // references come first and the values follow in the same order: {a: 1, b: 2} refers
            // to a, b, 1, 2.
            appendMarker(m_objects[index].head, 0xD, keys.size());
            keys.insert(keys.end(), values.begin(), values.end());
            m_objects[index].refs = std::move(keys);
            return index;
        }
        default:
            return std::nullopt;
        }
    }

    std::vector<Object> m_objects;
    QHash<QString, quint64> m_strings;
};

}  // namespace

// Works on a copy, because the date swap changes bytes and the caller's array must stay as it was.
// Empty input, and input longer than libplist's 32-bit length can express, is refused up front.
std::optional<QVariant> PropertyList::parse(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    QByteArray input = bytes;
    DateStandIns dates;
    if (const auto offsets = binaryDateOffsets(bytes)) {
        std::vector<qsizetype> outside;
        for (const qsizetype offset : *offsets) {
            const double seconds = dateAt(bytes, offset);
            if (!std::isfinite(seconds) || std::fabs(seconds) > kLargestSeconds) return std::nullopt;
            if (fitsLibplist(seconds)) {
                // Both roundings are reserved because they differ for negative fractions: -1.5
                // blocks -2 and -1, so it does not matter which of the two libplist reports.
                dates.taken.insert(static_cast<qint64>(std::floor(seconds)));
                dates.taken.insert(static_cast<qint64>(std::trunc(seconds)));
            } else {
                outside.push_back(offset);
            }
        }
        for (const qsizetype offset : outside) setDateAt(input, offset, dates.standInFor(dateAt(bytes, offset)));
    }
    plist_t root = nullptr;
    plist_from_memory(input.constData(), static_cast<uint32_t>(input.size()), &root);
    if (!root) return std::nullopt;
    PlistPtr owner(root);
    return toVariant(root, 0, dates);
}

std::optional<QByteArray> PropertyList::serialize(const QVariant& value, Format format) {
    if (format == Format::Binary) {
        BinaryWriter writer;
        if (!writer.add(value, 0)) return std::nullopt;
        return writer.finish();
    }
    // libplist's XML writer cannot carry a date past its range: refused
    // rather than truncated.
    plist_t root = fromVariant(value, 0);
    if (!root) return std::nullopt;
    PlistPtr owner(root);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &out, &length);
    if (!out) return std::nullopt;
    QByteArray bytes(out, static_cast<qsizetype>(length));
    plist_to_xml_free(out);
    return bytes;
}

}  // namespace tessiv::platform
