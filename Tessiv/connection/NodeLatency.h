/*
 * Holds the value types of a latency run: a result per node, kept in a hash by node id, and a
 * summary of the whole run. Both pair a kind with fields that matter for certain kinds only, and
 * their static factories fill in the fields that go with each kind.
 */
#pragma once

#include <QHash>
#include <QLocale>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tessiv {

// One node's entry in a latency run.
struct NodeLatencyResult {
    enum class Kind { measured, testing, unreachable };

    Kind kind = Kind::testing;
    qint64 delay = 0;  // milliseconds, for measured only

    static NodeLatencyResult measured(qint64 delay) { return {Kind::measured, delay}; }
    static NodeLatencyResult testing() { return {Kind::testing, 0}; }
    static NodeLatencyResult unreachable() { return {Kind::unreachable, 0}; }

    // measured(40) differs from measured(41), while two testing results are equal whatever their
    // delay holds.
    friend bool operator==(const NodeLatencyResult& a, const NodeLatencyResult& b) {
        return a.kind == b.kind && (a.kind != Kind::measured || a.delay == b.delay);
    }
};

using NodeLatencyResults = QHash<QString, NodeLatencyResult>;

// How a latency run went, worded for the feedback banner.
struct NodeLatencySummary {
    enum class Kind { nothingToTest, sampleNodes, runFailed, noValidResponse, tested };

    // Has no default value, so a summary should come from the factories below. They fill the
    // fields by position: runFailed passes false, 0, 0 to reach message, and a reordering here
    // must be carried into them.
    Kind kind;
    bool suggestsRefresh = false;
    qint64 count = 0;     // sampleNodes, noValidResponse; online for tested
    qint64 timedOut = 0;  // tested
    QString message;      // runFailed

    static NodeLatencySummary nothingToTest(bool suggestsRefresh) { return {Kind::nothingToTest, suggestsRefresh}; }
    static NodeLatencySummary sampleNodes(qint64 count) { return {Kind::sampleNodes, false, count}; }
    static NodeLatencySummary runFailed(QString message) { return {Kind::runFailed, false, 0, 0, std::move(message)}; }
    static NodeLatencySummary noValidResponse(qint64 count) { return {Kind::noValidResponse, false, count}; }
    static NodeLatencySummary tested(qint64 online, qint64 timedOut) { return {Kind::tested, false, online, timedOut}; }

    // None: the interface language.
    QString localized(const std::optional<QLocale>& locale = std::nullopt) const;
};

}  // namespace tessiv

// Placed outside the namespace, as Qt requires, so that a result can be stored in a QVariant.
Q_DECLARE_METATYPE(tessiv::NodeLatencyResult)
