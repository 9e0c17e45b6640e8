#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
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

// Runs a coroutine to completion on the current thread's event loop.
template <typename T>
T run(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

}  // namespace tessiv::testing
