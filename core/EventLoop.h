#pragma once

#include "EpollDispatcher.h"

#include <cstdint>

namespace tessiv::core {

// Readiness of the relay's descriptors, delivered by the main thread's
// epoll dispatcher itself. The descriptors sit edge-triggered in its epoll
// set, registered once for their whole life: an owner reads and writes until
// the kernel says "would block" and is told again when that changes.
class EventLoop final {
public:
    using Watcher = EpollDispatcher::Source;

    // On the calling thread's dispatcher, which must be an EpollDispatcher.
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool isValid() const { return m_dispatcher && m_dispatcher->isValid(); }
    // Input, output, urgent data and hang-ups, edge-triggered. The watcher lives as long
    // as its descriptor is registered (closing the descriptor ends the
    // registration) and at least until the end of the loop's current pass.
    bool add(int fd, Watcher& watcher);
    // A listening socket, level-triggered: told while clients wait, until
    // pause() and again after resume().
    bool addListener(int fd, Watcher& watcher);
    void pause(int fd, Watcher& watcher);
    void resume(int fd, Watcher& watcher);
    // Calls the watcher again on the next pass as if every event had arrived:
    // for work cut short so that other connections get their turn.
    void schedule(Watcher& watcher);
    // Drops a scheduled call (before the watcher goes away).
    void forget(Watcher& watcher);

private:
    EpollDispatcher* m_dispatcher = nullptr;
};

}  // namespace tessiv::core
