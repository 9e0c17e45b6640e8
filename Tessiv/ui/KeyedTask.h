#pragma once

#include "async/TaskHandle.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace tessiv {

// Background work of a screen, keyed by a value: a changed key cancels the
// running work and starts it anew for the new key, an absent key leaves
// nothing running, and destroying the owner cancels it. A result reaches
// `apply` only while the key it was computed for is still the current one.
template <typename Key>
class KeyedTask {
public:
    // Work whose effect is its own (it publishes as it goes).
    using Work = std::function<QCoro::Task<void>(Key key, std::stop_token token)>;

    explicit KeyedTask(Work work) : m_work(std::move(work)) {}

    // Work that computes a result, applied on the caller's thread only under
    // the current key and never after a cancellation.
    template <typename Result>
    KeyedTask(std::function<QCoro::Task<Result>(Key key, std::stop_token token)> load,
              std::function<void(const Key& key, Result result)> apply)
        : m_work([current = m_current, load = std::move(load), apply = std::move(apply)](
                     Key key, std::stop_token token) -> QCoro::Task<void> {
              // The lambda object lives in the running task's body, so its
              // captures outlive every suspension below.
              Result result = co_await load(key, token);
              if (token.stop_requested() || !current->key || !(*current->key == key)) co_return;
              apply(key, std::move(result));
          }) {}

    ~KeyedTask() { m_handle.cancel(); }

    KeyedTask(const KeyedTask&) = delete;
    KeyedTask& operator=(const KeyedTask&) = delete;

    // Sets the key: the same key keeps the running work, a different one
    // cancels it and starts the work for the new key, none only cancels.
    void setKey(std::optional<Key> key) {
        if (m_stopped || key == m_current->key) return;
        m_handle.cancel();
        m_handle = {};
        m_current->key = std::move(key);
        if (!m_current->key) return;
        m_handle = platform::TaskHandle::start(
            [work = m_work, key = *m_current->key](std::stop_token token) { return work(key, token); });
    }

    // Cancels the work for good: later keys start nothing. An owner being
    // destroyed calls this first, so a signal its members send on their way
    // out cannot start work that would reach the owner after it is gone.
    void stop() {
        setKey(std::nullopt);
        m_stopped = true;
    }

    const std::optional<Key>& key() const { return m_current->key; }
    // The work started for the current key; empty without one.
    const platform::TaskHandle& handle() const { return m_handle; }

private:
    // Shared with running work, which may outlive this object.
    struct Current {
        std::optional<Key> key;
    };

    std::shared_ptr<Current> m_current = std::make_shared<Current>();
    Work m_work;
    platform::TaskHandle m_handle;
    bool m_stopped = false;
};

}  // namespace tessiv
