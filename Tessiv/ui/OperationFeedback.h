#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessiv {

// A short message telling the user how an action went. `message` is the
// Chinese text; it is looked up through L() when shown, so a table key shows
// in English and any other text (a server's message) as it is.
struct OperationFeedback {
    enum class Kind { progress, success, warning, error };

    QUuid id;
    QString message;
    Kind kind = Kind::success;

    // A new message with a fresh identity: the same text twice is two messages.
    static OperationFeedback make(QString message, Kind kind) {
        return {QUuid::createUuid(), std::move(message), kind};
    }

    friend bool operator==(const OperationFeedback&, const OperationFeedback&) = default;
};

// The place a model or screen puts its current message; a presenter watches
// it and clears it. Main thread only.
class OperationFeedbackState final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<OperationFeedback>& value() const { return m_value; }
    // Every assignment notifies, so a presenter sees a replaced message even
    // when its identity is the same.
    void set(std::optional<OperationFeedback> value) {
        m_value = std::move(value);
        Q_EMIT changed();
    }
    void show(QString message, OperationFeedback::Kind kind) { set(OperationFeedback::make(std::move(message), kind)); }
    void clear() { set(std::nullopt); }

Q_SIGNALS:
    void changed();

private:
    std::optional<OperationFeedback> m_value;
};

}  // namespace tessiv
