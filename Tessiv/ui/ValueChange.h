#pragma once

#include <functional>
#include <utility>

namespace tessiv {

// Calls an action after each change of a watched value (by equality), never
// for the value it starts with: the hook screens attach to observed values.
template <typename T>
class ValueChangeHook {
public:
    ValueChangeHook(T initial, std::function<void()> action)
        : m_value(std::move(initial)), m_action(std::move(action)) {}

    // Feeds the current value; the action runs when it differs from the last one.
    void update(const T& value) {
        if (value == m_value) return;
        m_value = value;
        if (m_action) m_action();
    }

    const T& value() const { return m_value; }

private:
    T m_value;
    std::function<void()> m_action;
};

}  // namespace tessiv

#include <QObject>

#include <memory>

namespace tessiv {

// Watches a value that `sender` announces with `signal` and calls `action`
// after each change (never for the value at the time of the call), as long as
// `context` lives.
template <typename Sender, typename Signal, typename Getter>
void onValueChange(QObject* context, Sender* sender, Signal signal, Getter getter, std::function<void()> action) {
    using Value = std::decay_t<decltype(getter())>;
    auto hook = std::make_shared<ValueChangeHook<Value>>(getter(), std::move(action));
    QObject::connect(sender, signal, context, [hook, getter] { hook->update(getter()); });
}

}  // namespace tessiv
