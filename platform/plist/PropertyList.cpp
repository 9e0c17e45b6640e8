#include "plist/PropertyList.h"

#include <QDateTime>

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
// although its binary form is a double. A date outside that range travels
// through libplist as a stand-in second that no other date of the list uses,
// and its eight bytes in the binary object table are swapped for the true
// value on the way out, or for the stand-in on the way in.
constexpr double kFirstSecond = std::numeric_limits<int32_t>::min();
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

void collectDates(const QVariant& value, int depth, std::set<qint64>& taken, bool& outOfRange) {
    if (depth > 64) return;
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const double seconds = plistSeconds(value.toDateTime());
        if (fitsLibplist(seconds)) {
            taken.insert(static_cast<qint64>(std::floor(seconds)));
        } else {
            outOfRange = true;
        }
        break;
    }
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList()) collectDates(item, depth + 1, taken, outOfRange);
        break;
    case QMetaType::QVariantMap:
        for (const QVariant& item : value.toMap()) collectDates(item, depth + 1, taken, outOfRange);
        break;
    default:
        break;
    }
}

std::optional<QVariant> toVariant(plist_t node, int depth, const DateStandIns& dates) {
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

plist_t fromVariant(const QVariant& value, int depth, DateStandIns* dates) {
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
        if (msRest < 0) {
            msRest += 1000;
            sec -= 1;
        }
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) {
            if (!dates) return nullptr;
            return plist_new_date(dates->standInFor(static_cast<double>(ms) / 1000.0), 0);
        }
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(msRest * 1000));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, depth + 1, dates);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), depth + 1, dates);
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

}  // namespace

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
    DateStandIns dates;
    bool outOfRange = false;
    collectDates(value, 0, dates.taken, outOfRange);
    // Only the binary form can be mended afterwards; an XML date past the
    // range is refused rather than truncated.
    plist_t root = fromVariant(value, 0, format == Format::Binary ? &dates : nullptr);
    if (!root) return std::nullopt;
    PlistPtr owner(root);
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(root, &out, &length);
    } else {
        plist_to_xml(root, &out, &length);
    }
    if (!out) return std::nullopt;
    QByteArray bytes(out, static_cast<qsizetype>(length));
    if (format == Format::Binary) {
        plist_to_bin_free(out);
    } else {
        plist_to_xml_free(out);
    }
    if (outOfRange) {
        const auto offsets = binaryDateOffsets(bytes);
        if (!offsets) return std::nullopt;
        for (const qsizetype offset : *offsets) {
            const double seconds = dateAt(bytes, offset);
            if (seconds != std::floor(seconds) || !fitsLibplist(seconds)) continue;
            const auto standIn = dates.seconds.find(static_cast<int32_t>(seconds));
            if (standIn != dates.seconds.end()) setDateAt(bytes, offset, standIn->second);
        }
    }
    return bytes;
}

}  // namespace tessiv::platform
