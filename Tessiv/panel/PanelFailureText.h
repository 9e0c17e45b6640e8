#pragma once

#include <QLocale>
#include <QString>

#include <exception>
#include <optional>

namespace tessiv {

// The text a page shows for a failed panel call: the panel's or the
// gateway's own text; a failure of any other kind reads like an unreadable
// reply, never as a raw message.
QString panelFailureText(const std::exception_ptr& failure, const std::optional<QLocale>& locale = std::nullopt);

}  // namespace tessiv
