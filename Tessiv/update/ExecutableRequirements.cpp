/*
 * Works out the newest glibc version a 64-bit ELF file asks for, and reports the machine, C
 * library and kernel that answer can be compared with. The ELF walk goes from the program headers
 * to the dynamic section, then to the version-need records and the names they point at; reads go
 * through Reader, so a bad offset ends in an empty result. Versions are arrays of three numbers,
 * so plain `<` orders them piece by piece. Names from the file are parsed strictly, release texts
 * of the running system leniently up to the first unexpected character.
 */
#include "update/ExecutableRequirements.h"

#include <QStringList>

#include <cstring>
#include <gnu/libc-version.h>
#include <sys/utsname.h>

namespace tessiv::update {

namespace {

constexpr quint32 kProgramLoad = 1;     // PT_LOAD
constexpr quint32 kProgramDynamic = 2;  // PT_DYNAMIC
constexpr qint64 kDynamicNull = 0;
constexpr qint64 kDynamicStringTable = 5;       // DT_STRTAB
constexpr qint64 kDynamicStringTableSize = 10;  // DT_STRSZ
constexpr qint64 kDynamicVersionNeeds = 0x6ffffffe;       // DT_VERNEED
constexpr qint64 kDynamicVersionNeedCount = 0x6fffffff;   // DT_VERNEEDNUM
// The counts come from the file itself, so these ceilings bound the work a damaged file can cause.
constexpr int kMaximumProgramHeaders = 4096;
constexpr int kMaximumDynamicEntries = 65536;
constexpr int kMaximumVersionNeeds = 4096;

// Little-endian reads that refuse anything running past the data.
class Reader {
public:
    // The view does not own its bytes: they have to outlive the reader.
    explicit Reader(QByteArrayView data) : m_data(data) {}

    template <typename T>
    std::optional<T> read(quint64 offset) const {
        const auto length = quint64(m_data.size());
        // The offset is compared first so that the subtraction cannot wrap. With 64 bytes of data,
        // an 8-byte read at 60 is refused because 8 > 4; one at 56 just fits.
        if (offset > length || sizeof(T) > length - offset) return std::nullopt;
        T value{};
        // Copying instead of casting the pointer allows offsets that are not aligned for T.
        std::memcpy(&value, m_data.data() + offset, sizeof(T));
        return value;  // the host is little-endian, as the file must be
    }

    // `limit` is the exclusive end of the string table as a file offset. The terminating zero must
    // lie before it, so a name cannot run on into whatever follows the table.
    std::optional<QByteArray> string(quint64 offset, quint64 limit) const {
        const auto length = quint64(m_data.size());
        if (offset >= length || limit > length || offset >= limit) return std::nullopt;
        const char* start = m_data.data() + offset;
        const auto* end = static_cast<const char*>(std::memchr(start, '\0', size_t(limit - offset)));
        if (!end) return std::nullopt;
        return QByteArray(start, end - start);
    }

private:
    QByteArrayView m_data;
};

struct Segment {
    quint64 offset, address, size;
};

// The file offset of a virtual address inside one of the loaded segments.
std::optional<quint64> fileOffset(const std::vector<Segment>& segments, quint64 address) {
    for (const auto& segment : segments) {
        // Testing the lower bound first keeps the subtraction from wrapping. For a segment at
        // offset 0x1000, address 0x401000 and size 0x200, address 0x401080 gives 0x1080. The size
        // is the one in the file, so an address in a segment's zero-filled tail has no offset.
        if (address >= segment.address && address - segment.address < segment.size) {
            return segment.offset + (address - segment.address);
        }
    }
    return std::nullopt;
}

// "GLIBC_2.2.5" gives {2, 2, 5}. "GLIBC_PRIVATE" has no numeric version and gives nothing, which
// the caller skips rather than treating the file as unreadable.
std::optional<SystemVersion> glibcVersion(const QByteArray& name) {
    if (!name.startsWith("GLIBC_")) return std::nullopt;
    return parseSystemVersion(QString::fromLatin1(name.mid(6)));
}

}  // namespace

std::optional<SystemVersion> minimumLibraryVersion(QByteArrayView elf, quint16 machine) {
    const Reader file(elf);
    static constexpr unsigned char kMagic[] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
    if (elf.size() < 64 || std::memcmp(elf.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    const auto type = file.read<quint16>(16);
    const auto fileMachine = file.read<quint16>(18);
    const auto programOffset = file.read<quint64>(32);
    const auto programEntrySize = file.read<quint16>(54);
    const auto programCount = file.read<quint16>(56);
    // Comparing an empty optional with `machine` counts as different, so a failed read is refused
    // here too. Types 2 and 3 are executables and shared objects; position-independent executables
    // carry the latter.
    if (!type || (*type != 2 && *type != 3) || fileMachine != machine || !programOffset || !programEntrySize ||
        *programEntrySize < 56 || !programCount || *programCount > kMaximumProgramHeaders) {
        return std::nullopt;
    }

    // The loaded segments are gathered in full before the dynamic section is read, because its
    // entries hold virtual addresses that fileOffset() can translate only with the whole list.
    std::vector<Segment> loads;
    std::optional<Segment> dynamic;
    for (quint64 i = 0; i < *programCount; ++i) {
        const quint64 at = *programOffset + i * *programEntrySize;
        const auto kind = file.read<quint32>(at);
        const auto offset = file.read<quint64>(at + 8);
        const auto address = file.read<quint64>(at + 16);
        const auto size = file.read<quint64>(at + 32);  // p_filesz
        if (!kind || !offset || !address || !size) return std::nullopt;
        if (*offset > quint64(elf.size()) || *size > quint64(elf.size()) - *offset) return std::nullopt;
        if (*kind == kProgramLoad) loads.push_back({*offset, *address, *size});
        if (*kind == kProgramDynamic) dynamic = Segment{*offset, *address, *size};
    }
    if (!dynamic) return std::nullopt;

    std::optional<quint64> strings, stringsSize, needs, needCount;
    // Each entry is a tag and a value of 8 bytes each. The walk stops at the null tag, at the last
    // whole entry in the segment or at the ceiling, and a repeated tag overrides the earlier one.
    for (quint64 i = 0; i < quint64(kMaximumDynamicEntries) && (i + 1) * 16 <= dynamic->size; ++i) {
        const auto tag = file.read<qint64>(dynamic->offset + i * 16);
        const auto value = file.read<quint64>(dynamic->offset + i * 16 + 8);
        if (!tag || !value) return std::nullopt;
        if (*tag == kDynamicNull) break;
        if (*tag == kDynamicStringTable) strings = fileOffset(loads, *value);
        if (*tag == kDynamicStringTableSize) stringsSize = *value;
        if (*tag == kDynamicVersionNeeds) needs = fileOffset(loads, *value);
        if (*tag == kDynamicVersionNeedCount) needCount = *value;
    }
    if (!strings || !stringsSize || !needs || !needCount || *needCount > kMaximumVersionNeeds) return std::nullopt;
    // The clamp keeps the subtraction from wrapping. In a 1,000-byte file, a table at 900 claiming
    // 200 bytes is refused, since 100 are left.
    if (*stringsSize > quint64(elf.size()) - std::min<quint64>(*strings, quint64(elf.size()))) return std::nullopt;
    const quint64 stringsEnd = *strings + *stringsSize;

    std::optional<SystemVersion> highest;
    // Each record names its own number of entries, up to 65,535, so limiting the records alone
    // would still allow a very long walk. The shared budget is 65,536 steps, and running out of it
    // gives no result.
    int budget = kMaximumVersionNeeds * 16;  // every need and every auxiliary entry counts
    quint64 need = *needs;
    for (quint64 n = 0; n < *needCount; ++n) {
        const auto count = file.read<quint16>(need + 2);
        const auto auxiliary = file.read<quint32>(need + 8);
        const auto next = file.read<quint32>(need + 12);
        if (!count || !auxiliary || !next || --budget < 0) return std::nullopt;
        // Links in these chains are relative to the record that holds them, not to the file or the
        // table; a link of 0 ends its chain.
        quint64 entry = need + *auxiliary;
        for (quint16 a = 0; a < *count; ++a) {
            const auto name = file.read<quint32>(entry + 8);
            const auto following = file.read<quint32>(entry + 12);
            if (!name || !following || --budget < 0) return std::nullopt;
            const auto text = file.string(*strings + *name, stringsEnd);
            if (!text) return std::nullopt;
            // Pieces compare as numbers, so {2, 34, 0} ranks above {2, 4, 0}, which a text
            // comparison would reverse.
            if (const auto version = glibcVersion(*text); version && (!highest || *highest < *version)) {
                highest = version;
            }
            if (*following == 0) break;
            entry += *following;
        }
        if (*next == 0) break;
        need += *next;
    }
    return highest;
}

quint16 runningMachine() {
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#else
    // 0 is ELF's number for no machine, so files built for x86-64 or AArch64 do not match it.
    return 0;
#endif
}

QString runningMachineName() {
    struct utsname name {};
    return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
}

SystemVersion leadingVersion(const QByteArray& text) {
    SystemVersion version{0, 0, 0};
    int piece = 0;
    qint64 value = 0;
    bool digits = false;
    for (const char c : text) {
        // Below 2^58, multiplying by ten and adding a digit still fits in 64 signed bits. Once the
        // value has reached that bound, a further digit ends the parse like any other unexpected
        // character.
        if (c >= '0' && c <= '9' && value < (qint64(1) << 58)) {
            value = value * 10 + (c - '0');
            digits = true;
            continue;
        }
        if (digits) version[size_t(piece)] = value;
        // "6.1.0-28-amd64" stops at the hyphen with {6, 1, 0}; "1..2" stops at the second dot with
        // {1, 0, 0}; a third dot ends the parse with three pieces filled.
        if (c != '.' || !digits || ++piece == 3) return version;
        value = 0;
        digits = false;
    }
    // Text that ends in a digit leaves its last piece unstored: for "2.39" the 39 is written here.
    if (digits && piece < 3) version[size_t(piece)] = value;
    return version;
}

SystemVersion runningLibraryVersion() { return leadingVersion(QByteArray(gnu_get_libc_version())); }

SystemVersion runningKernelVersion() {
    struct utsname name {};
    // A failed call reads as version 0, which ranks below any real requirement.
    return ::uname(&name) == 0 ? leadingVersion(QByteArray(name.release)) : SystemVersion{0, 0, 0};
}

std::optional<SystemVersion> parseSystemVersion(const QString& text) {
    const auto pieces = text.split(u'.', Qt::KeepEmptyParts);
    if (pieces.isEmpty() || pieces.size() > 3) return std::nullopt;
    SystemVersion version{0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto& piece = pieces[i];
        // Empty parts are kept by the split, so "1..2" and "" are refused here. The digit test
        // comes before the conversion because toLongLong() would also take a sign or surrounding
        // spaces.
        if (piece.isEmpty() || std::any_of(piece.begin(), piece.end(), [](QChar c) { return c < u'0' || c > u'9'; })) {
            return std::nullopt;
        }
        bool ok = false;
        version[size_t(i)] = piece.toLongLong(&ok);
        if (!ok) return std::nullopt;
    }
    return version;
}

}  // namespace tessiv::update
