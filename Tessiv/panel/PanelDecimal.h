#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tessiv {

// 128-bit integers of the compiler (GCC and Clang) hold the 38-digit coefficient.
__extension__ typedef __int128 PanelInt128;
__extension__ typedef unsigned __int128 PanelUInt128;

// An exact base-10 number for money, percentages and multipliers: a sign, a
// coefficient of at most 38 decimal digits and a power of ten. Values are
// kept normalised (no trailing zeros in the coefficient, zero is +0e0), so
// equality is equality of value. Never a binary floating-point value.
class PanelDecimal {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    PanelDecimal() = default;  // zero

    static PanelDecimal fromInteger(qint64 value);
    // A whole number of up to 38 digits (any two 64-bit values summed fit).
    static std::optional<PanelDecimal> fromWholeNumber(PanelInt128 value);

    // The whole text as [+-]?digits[.digits]?([eE][+-]?digits)?, no white
    // space, as JSON numbers and POSIX decimal texts are written. More than
    // 38 significant digits round half up to 38; a value whose exponent falls
    // outside the representable range (1e999) gives nothing.
    static std::optional<PanelDecimal> parse(std::string_view text);
    static std::optional<PanelDecimal> fromText(const QString& text);

    // The exact product, or nothing when it needs more than 38 digits (a loss
    // of precision) or its exponent leaves the range.
    static std::optional<PanelDecimal> multiply(const PanelDecimal& a, const PanelDecimal& b);
    // The product and the sum rounded half away from zero to 38 significant
    // digits; nothing when the exponent would exceed the range, while a
    // result below the smallest exponent loses its last digits (down to 0).
    static std::optional<PanelDecimal> multiplyRounded(const PanelDecimal& a, const PanelDecimal& b);
    static std::optional<PanelDecimal> add(const PanelDecimal& a, const PanelDecimal& b);
    // Rounded to a whole number, halves away from zero (19.5 gives 20,
    // -0.5 gives -1).
    PanelDecimal roundedToWhole() const;

    bool isZero() const { return m_coefficient == 0; }
    bool isNegative() const { return m_negative; }
    // Rounded down (towards minus infinity); nothing outside the signed 64-bit range.
    std::optional<qint64> floorToInt64() const;
    // The value when it is a whole number in the signed 64-bit range.
    std::optional<qint64> toInt64() const;
    double toDouble() const;
    // Plain positional notation: "-12.5", "3500", "0.001".
    QString toString() const;

    friend bool operator==(const PanelDecimal&, const PanelDecimal&) = default;
    friend std::strong_ordering operator<=>(const PanelDecimal& a, const PanelDecimal& b);

private:
    static std::optional<PanelDecimal> make(bool negative, PanelUInt128 coefficient, int exponent);
    // An exact magnitude in decimal digits (most significant first) times
    // ten to `exponent`, rounded into range.
    static std::optional<PanelDecimal> rounded(bool negative, std::string digits, long long exponent);
    std::string digits() const;

    bool m_negative = false;
    PanelUInt128 m_coefficient = 0;
    int m_exponent = 0;
};

}  // namespace tessiv
