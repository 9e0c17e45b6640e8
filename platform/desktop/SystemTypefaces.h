#pragma once

#include <QString>

namespace tessiv::platform {

// The desktop's sans-serif faces for the two scripts the interface writes,
// in the order fontconfig ranks them, whatever the system's own language: a
// Chinese system ranks its CJK face first even for Latin text, whose
// punctuation that face draws full width. Empty when no face qualifies.
class SystemTypefaces {
public:
    // The first sans-serif face that draws Latin text and is no CJK face.
    static QString latinSans();
    // The first sans-serif face that draws Simplified Chinese.
    static QString simplifiedChineseSans();
};

}  // namespace tessiv::platform
