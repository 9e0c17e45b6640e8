#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessiv::core {

// Readiness of many descriptors behind one Qt notifier. The descriptors sit in
// an edge-triggered epoll set, so a pass of the Qt loop polls the epoll
// descriptor only, whatever the number of open connections, and a descriptor
// is registered once for its whole life: its owner reads and writes until the
// kernel says "would block" and is told again when that changes.
class EventLoop final : public QObject {
public:
    using Handler = std::function<void(std::uint32_t events)>;
    // Lives as long as its descriptor is registered (closing the descriptor
    // ends the registration) and at least until the end of the Qt loop's
    // current pass.
    struct Watcher {
        Handler handler;
    };

    explicit EventLoop(QObject* parent = nullptr);
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }
    // Input, output and hang-ups, edge-triggered.
    bool add(int fd, Watcher& watcher);
    // Calls the watcher again on a later pass as if every event had arrived:
    // for work cut short so that other connections get their turn.
    void schedule(Watcher& watcher);
    // Drops a scheduled call (before the watcher goes away).
    void forget(Watcher& watcher);

private:
    void dispatch();
    void runScheduled();

    int m_epoll = -1;
    int m_wake = -1;
    bool m_wakePending = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<Watcher*> m_scheduled;
    Watcher m_wakeWatcher;
};

}  // namespace tessiv::core
