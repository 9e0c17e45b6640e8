#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessiv::testing {

// Sets an environment variable for the lifetime of the guard and puts the
// previous value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_previous;
};

// The application directory assembled by the build (Tessiv/ in the build tree).
QString buildApplicationDirectory();
// The source tree's root.
QString sourceDirectory();
// A TCP port on 127.0.0.1 where nothing listens at the moment of the call.
int freeLoopbackPort();

// Runs everything the event loop holds, including work that posts more.
inline void settle() {
    for (int round = 0; round < 50; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs a coroutine to completion on the current thread's event loop and
// rethrows what it threw (QCoro::waitFor alone would never return then).
template <typename T>
T run(QCoro::Task<T>&& task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> inner, std::exception_ptr& caught) -> QCoro::Task<> {
            try {
                co_await std::move(inner);
            } catch (...) {
                caught = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& value, std::exception_ptr& caught) -> QCoro::Task<> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                caught = std::current_exception();
            }
        }(std::move(task), result, failure));
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace tessiv::testing
