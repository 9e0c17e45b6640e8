#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessiv {

// What the port field's text asks for when saved.
struct PortEntry {
    enum class Kind { automatic, port, invalid };
    Kind kind = Kind::invalid;
    int port = 0;  // with `port` only

    // Trimmed at both ends; empty is the automatic choice; otherwise ASCII
    // digits only (no sign, no inner space, no point, no other script's
    // digits) within 64 bits and 1 to 65535, leading zeros dropped.
    static PortEntry parse(const QString& text);
    friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

// The stored port as the field shows it: its digits, empty for automatic.
QString portFieldText(std::optional<int> port);
// Save has nothing to do while the trimmed text is the stored port.
bool portSaveIsRedundant(const QString& text, std::optional<int> storedPort);

// "Installed version 1.4.0": the release of an Info.plist dictionary, none
// when it has no usable release.
std::optional<QString> installedVersionLine(const QVariantMap& info, bool english);

}  // namespace tessiv
