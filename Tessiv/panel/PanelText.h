#pragma once

#include <QString>

#include "ui/TextMeasures.h"

namespace tessiv {

// Text rules that several panel records and operations share.

// Trimmed of white space and line breaks at both ends.
inline QString trimmedText(const QString& text) { return text.trimmed(); }

}  // namespace tessiv
