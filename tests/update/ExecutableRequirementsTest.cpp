/*
 * Checks the reader that finds which C library version a program file needs, and the parsing of
 * version texts. A real system program serves as the good input; the refusal cases damage a copy
 * of its bytes at chosen header offsets, using put and get. Each damaged copy must give no
 * version, without reading outside the bytes.
 */
#include "update/ExecutableRequirements.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tessiv::update;

namespace {

QByteArray programBytes(const char* path) {
    QFile file(QString::fromLatin1(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll();
}

// Overwrites one header field. The bound is asserted first, and memcpy is used because an offset
// into the bytes need not be aligned for T. A failed assertion leaves this helper, not the test
// that called it.
template <typename T>
void put(QByteArray& bytes, qsizetype offset, T value) {
    ASSERT_LE(offset + qsizetype(sizeof(T)), bytes.size());
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
T get(const QByteArray& bytes, qsizetype offset) {
    T value{};
    std::memcpy(&value, bytes.constData() + offset, sizeof(T));
    return value;
}

}  // namespace

TEST(ExecutableRequirementsTest, ReadsTheLibraryVersionARealProgramNeeds) {
    const auto bytes = programBytes("/bin/true");
    const auto version = minimumLibraryVersion(bytes, runningMachine());
    ASSERT_TRUE(version);
    EXPECT_EQ((*version)[0], 2);
    // The program belongs to this machine, so it cannot need a newer library than the one running
    // here.
    EXPECT_FALSE(runningLibraryVersion() < *version);
}

TEST(ExecutableRequirementsTest, RefusesWhatIsNotAProgramForThisMachine) {
    const auto original = programBytes("/bin/true");
    struct Case {
        const char* name;
        std::function<void(QByteArray&)> damage;
    };
    // Offset 32 holds where the program headers start and 56 how many there are. The values near
    // the 64-bit maximum make a sum of offset and size wrap round to a small number, which a plain
    // comparison with the file size would let through.
    const std::vector<Case> cases{
        {"empty", [](QByteArray& b) { b.clear(); }},
        {"truncated header", [](QByteArray& b) { b.truncate(40); }},
        {"not ELF", [](QByteArray& b) { b[1] = 'X'; }},
        {"32-bit", [](QByteArray& b) { b[4] = 1; }},
        {"big-endian", [](QByteArray& b) { b[5] = 2; }},
        {"relocatable object", [](QByteArray& b) { put<quint16>(b, 16, 1); }},
        {"other machine", [](QByteArray& b) { put<quint16>(b, 18, quint16(runningMachine() == 62 ? 183 : 62)); }},
        {"program headers past the end", [](QByteArray& b) { put<quint64>(b, 32, quint64(b.size()) - 8); }},
        {"program header offset wraps", [](QByteArray& b) { put<quint64>(b, 32, ~quint64(0) - 20); }},
        {"too many program headers", [](QByteArray& b) { put<quint16>(b, 56, 60000); }},
        {"segment past the end",
         [](QByteArray& b) {
             // Follows the header to the first program header and gives that segment the largest
             // possible size.
             const auto at = qsizetype(get<quint64>(b, 32));
             put<quint64>(b, at + 32, ~quint64(0));
         }},
        {"cut after the headers", [](QByteArray& b) { b.truncate(qsizetype(get<quint64>(b, 32)) + 56 * 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not add up.
        auto bytes = original;
        c.damage(bytes);
        EXPECT_FALSE(minimumLibraryVersion(bytes, runningMachine()));
    }
}

TEST(ExecutableRequirementsTest, SystemVersionTexts) {
    struct Row {
        QString text;
        std::optional<SystemVersion> expected;
    };
    // One to three numbers are accepted and missing ones become 0. The last two rows stand on
    // either side of the largest signed 64-bit number.
    const std::vector<Row> rows{
        {"6", SystemVersion{6, 0, 0}},
        {"6.1", SystemVersion{6, 1, 0}},
        {"6.1.0", SystemVersion{6, 1, 0}},
        {"13.0.1.2", std::nullopt},
        {"13..1", std::nullopt},
        {"", std::nullopt},
        {"6.1a", std::nullopt},
        {" 6", std::nullopt},
        {"+6", std::nullopt},
        {"9223372036854775807", SystemVersion{9223372036854775807, 0, 0}},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(parseSystemVersion(row.text), row.expected);
    }
    EXPECT_EQ(leadingVersion("6.1.0-28-amd64"), (SystemVersion{6, 1, 0}));
    // Unlike parseSystemVersion, leadingVersion stops after the third number and ignores the rest,
    // so a fourth part is no reason to refuse.
    EXPECT_EQ(leadingVersion("5.15.153.1-microsoft-standard"), (SystemVersion{5, 15, 153}));
    EXPECT_EQ(leadingVersion("2.36"), (SystemVersion{2, 36, 0}));
}
