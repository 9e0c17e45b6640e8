#pragma once

#include <QAbstractEventDispatcher>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessiv::core {

// The main thread's Qt event dispatcher, built on one epoll set that the
// relay's descriptors share with Qt's socket notifiers: a pass of the loop is
// one epoll_wait, and a relay descriptor's readiness goes straight to its
// owner instead of through a notifier on a second poll.
class EpollDispatcher final : public QAbstractEventDispatcher {
public:
    // Something in the epoll set, told of its events.
    struct Source {
        std::function<void(std::uint32_t events)> handler;
    };

    explicit EpollDispatcher(QObject* parent = nullptr);
    ~EpollDispatcher() override;

    // The dispatcher of the calling thread when it is one of these.
    static EpollDispatcher* current();

    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }
    // Registers `fd` with the given epoll events; `source` lives as long as
    // the registration and at least until the end of the current pass.
    bool add(int fd, std::uint32_t events, Source& source);
    // Changes the events a registered descriptor is watched for.
    bool modify(int fd, std::uint32_t events, Source& source);
    // Calls the source on the next pass as if every event had arrived, and
    // waits for nothing until then.
    void defer(Source& source);
    // Drops a deferred call (before the source goes away).
    void forget(Source& source);

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        Clock::time_point deadline;
        // Its entry in the queue (0 while it fires): older entries of its
        // id are left there and skipped.
        std::uint64_t queued = 0;
        bool firing = false;  // its timer event is running: not sent again inside it
    };
    // The timers by deadline, earliest first: a min-heap, so the due ones
    // are found without looking at the others.
    struct Due {
        Clock::time_point deadline;
        std::uint64_t entry = 0;  // in the order entries were made
        int id = 0;
        bool operator>(const Due& other) const { return deadline > other.deadline; }
    };
    struct Notifiers;

    // Milliseconds until the next timer (-1: none), rounded up.
    int timeUntilNextTimer(Clock::time_point now);
    bool fireTimers();
    void enqueue(int id, Timer& timer);
    Due takeEarliest();
    bool isCurrent(const Due& due) const;
    // Drops the entries of timers that are gone once they outnumber the timers.
    void compactQueue();
    void forgetTimer(std::unordered_map<int, Timer>::iterator timer);
    void updateNotifiers(int fd, Notifiers& notifiers);
    void drainWake();

    int m_epoll = -1;
    int m_wake = -1;
    Source m_wakeSource;
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_interrupted{false};
    bool m_wokenHere = false;  // woken from its own thread: no descriptor write needed
    const void* m_thread = nullptr;
    std::unordered_map<int, Timer> m_timers;
    std::unordered_multimap<QObject*, int> m_timersOf;
    std::vector<Due> m_queue;
    std::uint64_t m_entries = 0;
    std::unordered_map<int, std::unique_ptr<Notifiers>> m_notifiers;
    // Notifier sets unregistered during a pass, freed after it.
    std::vector<std::unique_ptr<Notifiers>> m_retired;
    std::vector<Source*> m_deferred;
    std::vector<Source*> m_due;  // the deferred calls of the running pass
    std::vector<int> m_alwaysReady;  // notified descriptors that epoll cannot watch
};

}  // namespace tessiv::core
