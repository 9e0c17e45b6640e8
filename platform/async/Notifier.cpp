/*
 * Moves the waiting handles out before queuing their resumption, so a repeated notify() cannot
 * queue the same wait twice.
 */
#include "async/Notifier.h"

#include <QCoreApplication>

namespace tessiv::platform {

void Notifier::notify() {
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (const auto handle : waiters)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace tessiv::platform
