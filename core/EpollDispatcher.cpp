/*
 * Drives a Qt event loop from one epoll descriptor, serving plain sources, Qt socket notifiers and
 * a heap of timers. A pass of processEvents() sends posted events, waits if nothing is pending,
 * then runs ready handlers, work deferred earlier, always-ready descriptors and due timers, in
 * that order. The kernel hands back the addresses of Source objects, so these must stay alive and
 * in place while registered. Other threads end a wait through an eventfd.
 */
#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessiv::core {

// The Qt notifiers of one descriptor, level-triggered as Qt expects.
struct EpollDispatcher::Notifiers {
    // epoll holds the address of this member, which is why each set is allocated on its own and
    // never moved.
    Source source;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    QSocketNotifier* exception = nullptr;
    bool registered = false;
    bool alwaysReady = false;  // a regular file: epoll refuses it, and it never blocks

    bool isEmpty() const { return !read && !write && !exception; }
    // Errors and hang-ups are not listed, as epoll reports them unasked.
    std::uint32_t events() const {
        return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u) | (exception ? EPOLLPRI : 0u);
    }
    // Returns a reference to the pointer, so callers can fill or clear the slot in place.
    QSocketNotifier*& slot(QSocketNotifier::Type type) {
        switch (type) {
        case QSocketNotifier::Read: return read;
        case QSocketNotifier::Write: return write;
        case QSocketNotifier::Exception: break;
        }
        return exception;
    }
};

namespace {

// The event is delivered inside this call, so the notifier's slot may unregister or destroy
// notifiers before it returns.
void activate(QSocketNotifier* notifier) {
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
}

// The most events taken in one pass; descriptors beyond that stay ready for the next.
constexpr int kBatch = 256;

}  // namespace

EpollDispatcher::EpollDispatcher(QObject* parent) : QAbstractEventDispatcher(parent) {
    // wakeUp() compares against this id, so the dispatcher has to be created on the thread it
    // serves.
    m_thread = QThread::currentThreadId();
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!isValid()) return;
    m_wakeSource.handler = [this](std::uint32_t) { drainWake(); };
    // Level-triggered: it stays ready until read.
    add(m_wake, EPOLLIN, m_wakeSource);
}

EpollDispatcher::~EpollDispatcher() {
    if (m_wake >= 0) ::close(m_wake);
    if (m_epoll >= 0) ::close(m_epoll);
}

EpollDispatcher* EpollDispatcher::current() {
    // Null when the calling thread has no dispatcher or one of another type.
    return dynamic_cast<EpollDispatcher*>(QAbstractEventDispatcher::instance());
}

bool EpollDispatcher::add(int fd, std::uint32_t events, Source& source) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &source;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EpollDispatcher::modify(int fd, std::uint32_t events, Source& source) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &source;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

// Deferring a source again before it has run still gives a single call.
void EpollDispatcher::defer(Source& source) {
    if (std::find(m_deferred.begin(), m_deferred.end(), &source) == m_deferred.end()) m_deferred.push_back(&source);
}

void EpollDispatcher::forget(Source& source) {
    m_deferred.erase(std::remove(m_deferred.begin(), m_deferred.end(), &source), m_deferred.end());
    // Entries of m_due are nulled rather than erased, because processEvents() may be iterating
    // over it when a handler calls this.
    std::replace(m_due.begin(), m_due.end(), &source, static_cast<Source*>(nullptr));
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted.store(false);
    Q_EMIT awake();
    // What is posted from here on (on this thread) only keeps the wait below short.
    m_wokenHere = false;
    QCoreApplication::sendPostedEvents();

    // Waiting is allowed only when nothing is left to do: an event posted by this thread, deferred
    // work, an always-ready descriptor or an interrupt each turn the wait into a mere look.
    const bool mayWait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_wokenHere && m_deferred.empty() &&
                         m_alwaysReady.empty() && !m_interrupted.load();
    const int timeout = mayWait ? timeUntilNextTimer(Clock::now()) : 0;
    if (timeout != 0) Q_EMIT aboutToBlock();
    epoll_event events[kBatch];
    int count = ::epoll_wait(m_epoll, events, kBatch, timeout);
    if (count < 0) count = 0;  // a signal: the next pass looks again

    // Work deferred on an earlier pass runs after this pass's events; what
    // is deferred now waits for the next one.
    m_due = std::exchange(m_deferred, {});
    for (int i = 0; i < count; ++i) {
        auto* source = static_cast<Source*>(events[i].data.ptr);
        source->handler(events[i].events);
    }
    for (Source* source : m_due) {
        // No real readiness is known here, so the handler is told to try both directions.
        if (source) source->handler(EPOLLIN | EPOLLOUT);
    }
    m_due.clear();
    // As poll() would report them: ready for whatever is asked.
    for (const int fd : std::vector<int>(m_alwaysReady)) {
        // Looked up again for each descriptor, since an earlier handler may have unregistered it;
        // the loop runs over a copy for the same reason.
        const auto found = m_notifiers.find(fd);
        if (found != m_notifiers.end()) found->second->source.handler(found->second->events());
    }
    const bool fired = fireTimers();
    // Only now is the batch used up, so no event in it can still point into a retired set.
    m_retired.clear();
    return count > 0 || fired;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    auto& entry = m_notifiers[fd];
    if (!entry) {
        entry = std::make_unique<Notifiers>();
        Notifiers* set = entry.get();
        set->source.handler = [set](std::uint32_t events) {
            // A notifier may go away inside another's slot: each is read afresh.
            const bool failed = events & (EPOLLERR | EPOLLHUP);
            // An error or hang-up wakes reader and writer alike, so that their next call on the
            // descriptor finds out what happened.
            if (set->read && (failed || (events & (EPOLLIN | EPOLLRDHUP)))) activate(set->read);
            if (set->write && (failed || (events & EPOLLOUT))) activate(set->write);
            if (set->exception && (events & EPOLLPRI)) activate(set->exception);
        };
    }
    entry->slot(notifier->type()) = notifier;
    updateNotifiers(fd, *entry);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = int(notifier->socket());
    const auto found = m_notifiers.find(fd);
    if (found == m_notifiers.end()) return;
    QSocketNotifier*& slot = found->second->slot(notifier->type());
    // Another notifier of the same type may have taken this slot since, and must not be cleared in
    // place of this one.
    if (slot != notifier) return;
    slot = nullptr;
    if (!found->second->isEmpty()) return updateNotifiers(fd, *found->second);
    // The descriptor may be closed already; then the kernel has dropped it.
    if (found->second->registered) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_alwaysReady.erase(std::remove(m_alwaysReady.begin(), m_alwaysReady.end(), fd), m_alwaysReady.end());
    // An event for it may still be waiting in this pass's batch.
    m_retired.push_back(std::move(found->second));
    m_notifiers.erase(found);
}

void EpollDispatcher::updateNotifiers(int fd, Notifiers& notifiers) {
    epoll_event event{};
    event.events = notifiers.events();
    event.data.ptr = &notifiers.source;
    if (notifiers.alwaysReady) return;
    // The change fails if the descriptor was closed and its number used again, as the kernel then
    // dropped the old registration; the code goes on to add it afresh.
    if (notifiers.registered && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0) return;
    notifiers.registered = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0 ||
                           (errno == EEXIST && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0);
    // EPERM is epoll's answer for files it cannot watch, such as regular ones; these are served on
    // every pass instead.
    if (!notifiers.registered && errno == EPERM) {
        notifiers.alwaysReady = true;
        m_alwaysReady.push_back(fd);
    }
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
    Timer& timer = m_timers[timerId];
    // A negative interval counts as zero, so the timer is due at once.
    timer = {interval, timerType, object, Clock::now() + std::chrono::milliseconds(std::max<qint64>(interval, 0))};
    m_timersOf.emplace(object, timerId);
    enqueue(timerId, timer);
}

bool EpollDispatcher::unregisterTimer(int timerId) {
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end()) return false;
    forgetTimer(found);
    compactQueue();
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject* object) {
    const auto [first, last] = m_timersOf.equal_range(object);
    if (first == last) return false;
    // The ids are copied first because forgetTimer() erases from the very range being walked.
    std::vector<int> ids;
    for (auto it = first; it != last; ++it) ids.push_back(it->second);
    for (const int id : ids) forgetTimer(m_timers.find(id));
    compactQueue();
    return true;
}

// Leaves the timer's heap entry behind; isCurrent() rejects it later, which avoids a search
// through the heap.
void EpollDispatcher::forgetTimer(std::unordered_map<int, Timer>::iterator timer) {
    const auto [first, last] = m_timersOf.equal_range(timer->second.object);
    const auto mine = std::find_if(first, last, [id = timer->first](const auto& entry) { return entry.second == id; });
    if (mine != last) m_timersOf.erase(mine);
    m_timers.erase(timer);
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> timers;
    const auto [first, last] = m_timersOf.equal_range(object);
    for (auto it = first; it != last; ++it) {
        const Timer& timer = m_timers.at(it->second);
        timers.append(TimerInfo(it->second, int(timer.interval), timer.type));
    }
    return timers;
}

int EpollDispatcher::remainingTime(int timerId) {
    const auto found = m_timers.find(timerId);
    if (found == m_timers.end()) return -1;
    // Rounded up, so 0.2 ms left reads as 1 and not as already due; an overdue timer gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(found->second.deadline - Clock::now()).count();
    return int(std::max<qint64>(left, 0));
}

// Every entry gets a new number and the timer remembers only its latest, so older heap entries for
// the same id go stale by themselves. std::greater puts the earliest deadline at the front.
void EpollDispatcher::enqueue(int id, Timer& timer) {
    timer.queued = ++m_entries;
    m_queue.push_back({timer.deadline, timer.queued, id});
    std::push_heap(m_queue.begin(), m_queue.end(), std::greater<>());
}

// The queue must not be empty. pop_heap() moves the earliest entry to the back, where it can be
// removed.
EpollDispatcher::Due EpollDispatcher::takeEarliest() {
    std::pop_heap(m_queue.begin(), m_queue.end(), std::greater<>());
    const Due due = m_queue.back();
    m_queue.pop_back();
    return due;
}

bool EpollDispatcher::isCurrent(const Due& due) const {
    const auto found = m_timers.find(due.id);
    return found != m_timers.end() && found->second.queued == due.entry;
}

void EpollDispatcher::compactQueue() {
    // Stale entries are tolerated up to a limit: with 10 timers the heap may hold 84 entries
    // before it is rebuilt, which keeps the cost of stopping a timer low.
    if (m_queue.size() <= 2 * m_timers.size() + 64) return;
    std::erase_if(m_queue, [this](const Due& due) { return !isCurrent(due); });
    // Erasing from the middle breaks the heap order, so it is built anew.
    std::make_heap(m_queue.begin(), m_queue.end(), std::greater<>());
}

int EpollDispatcher::timeUntilNextTimer(Clock::time_point now) {
    while (!m_queue.empty() && !isCurrent(m_queue.front())) takeEarliest();
    if (m_queue.empty()) return -1;
    const Clock::time_point next = m_queue.front().deadline;
    if (next <= now) return 0;
    // Rounded up, since waking early would give a pass with nothing due: 1.2 ms waits 2. The cap
    // of 1 << 30 ms, about 12 days, keeps the result within int.
    return int(std::min<qint64>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 1 << 30));
}

bool EpollDispatcher::fireTimers() {
    const Clock::time_point now = Clock::now();
    // A timer set again during this pass (a zero interval) waits for the next one.
    const std::uint64_t lastEntry = m_entries;
    // Entries newer than this pass are set aside here; put back at once, a zero-interval timer
    // would be taken again and the loop might not end.
    std::vector<Due> later;
    bool fired = false;
    while (!m_queue.empty() && m_queue.front().deadline <= now) {
        const Due due = takeEarliest();
        if (!isCurrent(due)) continue;
        if (due.entry > lastEntry) {
            later.push_back(due);
            continue;
        }
        Timer& timer = m_timers.at(due.id);
        const auto interval = std::chrono::milliseconds(timer.interval);
        // Counted from the old deadline so that small delays do not add up: due at 1000 with
        // interval 100 and fired at 1030, it is next due at 1100. Fired at 1250 instead, 1100 is
        // already past, so the next line sets 1350 and the missed ticks are dropped.
        timer.deadline += interval;
        if (timer.deadline < now) timer.deadline = now + interval;
        timer.queued = 0;
        timer.firing = true;
        fired = true;
        // The timer event may start or stop timers, this one included.
        QTimerEvent event(due.id);
        QCoreApplication::sendEvent(timer.object, &event);
        const auto after = m_timers.find(due.id);
        // Searched again because the event may have removed the timer. One registered anew under
        // the same id has had its record replaced and is already queued, so only an untouched
        // timer is queued here.
        if (after != m_timers.end() && after->second.firing) {
            after->second.firing = false;
            enqueue(due.id, after->second);
        }
    }
    for (const Due& due : later) {
        m_queue.push_back(due);
        std::push_heap(m_queue.begin(), m_queue.end(), std::greater<>());
    }
    return fired;
}

void EpollDispatcher::wakeUp() {
    // On its own thread the dispatcher is not blocked in epoll_wait(), so a flag that keeps the
    // next wait short is enough.
    if (QThread::currentThreadId() == m_thread) {
        m_wokenHere = true;
        return;
    }
    // Until the wake is drained, further calls find the flag set and skip the write.
    if (m_wakePending.exchange(true)) return;
    const std::uint64_t one = 1;
    while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EpollDispatcher::interrupt() {
    // Set before waking, so the woken loop already sees it.
    m_interrupted.store(true);
    wakeUp();
}

void EpollDispatcher::drainWake() {
    // Cleared before the read: in the other order, a wakeUp() falling between the two would see
    // the flag still set, write nothing and be lost.
    m_wakePending.store(false);
    // One read takes the whole count and empties it.
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_wake, &value, sizeof value);
}

}  // namespace tessiv::core
