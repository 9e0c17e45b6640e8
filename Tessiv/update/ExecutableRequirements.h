#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace tessiv::update {

using SystemVersion = std::array<qint64, 3>;  // major, minor, patch

// What a program asks of the system it runs on, read from its ELF headers:
// a 64-bit little-endian executable or shared object for the given machine
// (62 x86-64, 183 AArch64); the C library version it needs is the highest
// "GLIBC_x.y[.z]" among its version needs. Nothing when the file is not such
// a program or names no such version. Every offset is checked against the
// data's length before it is read; version-need chains are bounded.
std::optional<SystemVersion> minimumLibraryVersion(QByteArrayView elf, quint16 machine);

// The running machine's ELF machine number, and its name as the kernel
// reports it ("x86_64", "aarch64").
quint16 runningMachine();
QString runningMachineName();

// The running C library's and kernel's versions (numeric prefix of each piece).
SystemVersion runningLibraryVersion();
SystemVersion runningKernelVersion();

// Parses "1", "1.2" or "1.2.3": every piece non-empty ASCII digits within
// 64 signed bits; missing pieces are 0.
std::optional<SystemVersion> parseSystemVersion(const QString& text);

// The leading numeric pieces of a release text such as "6.1.0-28-amd64".
SystemVersion leadingVersion(const QByteArray& text);

}  // namespace tessiv::update
