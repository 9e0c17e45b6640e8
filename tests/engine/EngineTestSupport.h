#pragma once

#include "engine/MihomoEngineError.h"
#include "engine/UnixHTTPStatusError.h"
#include "support/TestEnvironment.h"
#include "ui/Cancellation.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

namespace tessiv::testing {

// How an engine call ended, in a form tests compare whole.
struct CallResult {
    enum class Kind { value, engineError, statusError, cancelled, otherError };
    Kind kind = Kind::otherError;
    QByteArray value;
    MihomoEngineError::Kind error = MihomoEngineError::Kind::controllerUnavailable;
    qint64 status = 0;

    static CallResult ofValue(QByteArray bytes) { return {Kind::value, std::move(bytes)}; }
    static CallResult ofError(MihomoEngineError::Kind kind) { return {Kind::engineError, {}, kind}; }
    static CallResult ofStatus(qint64 code) { return {Kind::statusError, {}, {}, code}; }
    static CallResult ofCancelled() { return {Kind::cancelled}; }

    bool operator==(const CallResult& other) const {
        return kind == other.kind && (kind != Kind::value || value == other.value) &&
               (kind != Kind::engineError || error == other.error) &&
               (kind != Kind::statusError || status == other.status);
    }
};

std::string describe(const CallResult& result);

// Runs a task to its end on this thread's event loop and records how it ended.
template <typename T>
CallResult capture(QCoro::Task<T>&& task) {
    try {
        if constexpr (std::is_void_v<T>) {
            run(std::move(task));
            return CallResult::ofValue({});
        } else if constexpr (std::is_same_v<T, QByteArray>) {
            return CallResult::ofValue(run(std::move(task)));
        } else {
            return CallResult::ofValue(QByteArray::number(qint64(run(std::move(task)))));
        }
    } catch (const MihomoEngineError& error) {
        return CallResult::ofError(error.kind());
    } catch (const UnixHTTPStatusError& error) {
        return CallResult::ofStatus(error.code());
    } catch (const Cancelled&) {
        return CallResult::ofCancelled();
    } catch (...) {
        return CallResult{};
    }
}

// Lets deferred deletions and queued calls run.
void settleEventLoop();

// The open descriptors of this process with what they point at.
QStringList openDescriptors();

// Number of open descriptors of this process.
int openDescriptorCount();

inline void PrintTo(const CallResult& result, std::ostream* out) { *out << describe(result); }

}  // namespace tessiv::testing
