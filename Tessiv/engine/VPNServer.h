#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv {

// One proxy node of the node list. Lists, selections and latency results
// match servers by `id`; equality compares every field.
struct VPNServer {
    QString id;
    QString city;
    QString region;
    QString code;
    std::optional<qint64> latency;
    std::optional<bool> isOnline;
    QStringList tags;

    friend bool operator==(const VPNServer&, const VPNServer&) = default;

    // The six sample nodes of demo mode, built once; the first is the default selection.
    static const QList<VPNServer>& all();
};

}  // namespace tessiv
