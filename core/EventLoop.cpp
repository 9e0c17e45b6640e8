/*
 * Passes each call to the dispatcher found on the constructing thread, choosing the epoll mask;
 * without one, adds return false and the rest do nothing.
 */
#include "EventLoop.h"

#include <sys/epoll.h>

namespace tessiv::core {

EventLoop::EventLoop() : m_dispatcher(EpollDispatcher::current()) {}

bool EventLoop::add(int fd, Watcher& watcher) {
    return m_dispatcher && m_dispatcher->add(fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLPRI | EPOLLET, watcher);
}

bool EventLoop::addListener(int fd, Watcher& watcher) {
    return m_dispatcher && m_dispatcher->add(fd, EPOLLIN, watcher);
}

void EventLoop::pause(int fd, Watcher& watcher) {
    // An empty mask keeps the registration, though epoll still reports EPOLLERR and EPOLLHUP.
    if (m_dispatcher) m_dispatcher->modify(fd, 0, watcher);
}

void EventLoop::resume(int fd, Watcher& watcher) {
    // Must match addListener()'s mask; on a descriptor from add() it would drop edge triggering
    // and output events.
    if (m_dispatcher) m_dispatcher->modify(fd, EPOLLIN, watcher);
}

void EventLoop::schedule(Watcher& watcher) {
    if (m_dispatcher) m_dispatcher->defer(watcher);
}

void EventLoop::forget(Watcher& watcher) {
    if (m_dispatcher) m_dispatcher->forget(watcher);
}

}  // namespace tessiv::core
