#include "EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace tessiv::core {

EventLoop::EventLoop(QObject* parent) : QObject(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!isValid()) return;
    m_wakeWatcher.handler = [this](std::uint32_t) { runScheduled(); };
    // The wake-up descriptor is level-triggered: it stays ready until read.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &m_wakeWatcher;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { dispatch(); });
}

EventLoop::~EventLoop() {
    m_notifier.reset();
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
}

bool EventLoop::add(int fd, Watcher& watcher) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = &watcher;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void EventLoop::schedule(Watcher& watcher) {
    if (std::find(m_scheduled.begin(), m_scheduled.end(), &watcher) == m_scheduled.end()) {
        m_scheduled.push_back(&watcher);
    }
    if (m_wakePending) return;
    const std::uint64_t one = 1;
    m_wakePending = ::write(m_wake, &one, sizeof one) == ssize_t(sizeof one);
}

void EventLoop::forget(Watcher& watcher) {
    m_scheduled.erase(std::remove(m_scheduled.begin(), m_scheduled.end(), &watcher), m_scheduled.end());
}

void EventLoop::dispatch() {
    // One batch per pass, so that the controller and timers on the Qt loop
    // keep their turn under load; what is left is reported on the next pass.
    epoll_event events[256];
    const int count = ::epoll_wait(m_epoll, events, 256, 0);
    for (int i = 0; i < count; ++i) static_cast<Watcher*>(events[i].data.ptr)->handler(events[i].events);
}

void EventLoop::runScheduled() {
    std::uint64_t value = 0;
    while (::read(m_wake, &value, sizeof value) > 0) {
    }
    m_wakePending = false;
    const std::vector<Watcher*> due = std::exchange(m_scheduled, {});
    for (Watcher* watcher : due) watcher->handler(EPOLLIN | EPOLLOUT);
}

}  // namespace tessiv::core
