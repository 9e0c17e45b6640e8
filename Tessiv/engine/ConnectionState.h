#pragma once

#include <QDateTime>

namespace tessiv {

// The state of the connection behind the power button. Two `connected`
// states are equal only when they came up at the same moment, which is how
// the traffic-rate stream tells one connection from the next.
class ConnectionState {
public:
    enum class Kind { connected, disconnected, connecting, disconnecting, restorationRequired };

    // The initial state.
    ConnectionState() = default;

    static ConnectionState connected(const QDateTime& since) { return {Kind::connected, since}; }
    static ConnectionState disconnected() { return {Kind::disconnected, {}}; }
    static ConnectionState connecting() { return {Kind::connecting, {}}; }
    static ConnectionState disconnecting() { return {Kind::disconnecting, {}}; }
    static ConnectionState restorationRequired() { return {Kind::restorationRequired, {}}; }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::connected; }
    // The moment a connection came up; invalid for every other case.
    QDateTime since() const { return m_since; }

    friend bool operator==(const ConnectionState& a, const ConnectionState& b) {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::connected || a.m_since == b.m_since);
    }

private:
    ConnectionState(Kind kind, const QDateTime& since) : m_kind(kind), m_since(since) {}

    Kind m_kind = Kind::disconnected;
    QDateTime m_since;
};

}  // namespace tessiv
