/*
 * Does exact decimal arithmetic on a sign, a 128-bit coefficient and a power of ten. Parsing,
 * whole numbers and arithmetic results end in make(), which restores the normal form that the
 * defaulted equality and toInt64() rely on. multiply() works in 256-bit binary limbs and gives
 * nothing when digits would be lost, while multiplyRounded() and add() work on digit strings and
 * let rounded() cut the result to size. Failures of range or syntax come back as an empty
 * optional, not as an exception.
 */
#include "panel/PanelDecimal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessiv {

namespace {

using u128 = PanelUInt128;
using u256 = std::array<std::uint64_t, 4>;  // least significant limb first

// Entry i holds 10^i. The last one, 10^38, still fits in 128 bits, whose limit is about 3.4 *
// 10^38; a further entry would overflow.
constexpr std::array<u128, PanelDecimal::kMaxDigits + 1> makePowers() {
    std::array<u128, PanelDecimal::kMaxDigits + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}
constexpr auto kPow10 = makePowers();
constexpr u128 kCoefficientLimit = kPow10[PanelDecimal::kMaxDigits];  // 10^38, exclusive
// 2^63 is the magnitude of the smallest qint64 and one more than the largest, so floorToInt64()
// tests the two signs against it differently.
constexpr u128 kInt64Magnitude = u128{1} << 63;

// Zero counts as one digit. For 1000 the count climbs past 10, 100 and 1000 and stops at 4,
// because 1000 is below 10^4.
int digitCount(u128 value) {
    int count = 1;
    while (count < PanelDecimal::kMaxDigits && value >= kPow10[static_cast<std::size_t>(count)]) ++count;
    return count;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Adds a 128-bit value at the given limb. Each round adds the low 64 bits and moves the high half
// plus the carry one limb up; that sum still fits, since the high half is below 2^64 and the carry
// is at most 1.
void addAt(u256& sum, std::size_t limb, u128 value) {
    for (std::size_t i = limb; i < sum.size() && value != 0; ++i) {
        const u128 total = static_cast<u128>(sum[i]) + static_cast<std::uint64_t>(value);
        sum[i] = static_cast<std::uint64_t>(total);
        value = (value >> 64) + (total >> 64);
    }
}

// Divides by ten in place when that leaves no remainder.
bool divideByTenExactly(u256& value) {
    // Long division from the top limb down. The remainder is at most 9, so each partial quotient
    // fits in 64 bits. The quotient is kept apart until the end, so a value that does not divide
    // evenly is left untouched.
    u256 quotient{};
    u128 remainder = 0;
    for (std::size_t i = value.size(); i-- > 0;) {
        const u128 current = (remainder << 64) | value[i];
        quotient[i] = static_cast<std::uint64_t>(current / 10);
        remainder = current % 10;
    }
    if (remainder != 0) return false;
    value = quotient;
    return true;
}

std::string digitsOf(u128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

std::optional<PanelDecimal> PanelDecimal::make(bool negative, u128 coefficient, int exponent) {
    // Zero has to leave before the loop, which would otherwise divide it forever; this also drops
    // the sign of a negative zero.
    if (coefficient == 0) return PanelDecimal();
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++exponent;
    }
    // The range is tested after the zeros are stripped, so it applies to the normal form: 10e126
    // passes as 1e127, while 10e127 would become 1e128 and gives nothing.
    if (exponent < kMinExponent || exponent > kMaxExponent) return std::nullopt;
    PanelDecimal decimal;
    decimal.m_negative = negative;
    decimal.m_coefficient = coefficient;
    decimal.m_exponent = exponent;
    return decimal;
}

PanelDecimal PanelDecimal::fromInteger(qint64 value) {
    // The dereference cannot fail: a 64-bit magnitude has at most 19 digits, and stripping its
    // zeros raises the exponent to 18 at most.
    return *fromWholeNumber(value);
}

std::optional<PanelDecimal> PanelDecimal::fromWholeNumber(PanelInt128 value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic avoids the signed overflow that the smallest 128-bit integer
    // would cause.
    const u128 magnitude = negative ? u128(0) - static_cast<u128>(value) : static_cast<u128>(value);
    if (magnitude >= kCoefficientLimit) return std::nullopt;
    return make(negative, magnitude, 0);
}

std::optional<PanelDecimal> PanelDecimal::parse(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    u128 coefficient = 0;
    int kept = 0;
    long long exponent = 0;  // of the last kept digit
    int firstDropped = -1;    // the first digit beyond 38, for rounding
    // Feeds one digit into the coefficient while keeping the exponent in step. Leading zeros are
    // not counted as kept, yet in the fraction they still lower the exponent: "0.001" ends with
    // coefficient 1 and exponent -3. Once 38 digits are kept, a further integer digit raises the
    // exponent instead, and a further fraction digit changes nothing but the rounding.
    const auto take = [&](char c, bool fraction) {
        const int digit = c - '0';
        if (kept == 0 && digit == 0) {
            if (fraction) --exponent;
            return;
        }
        if (kept < kMaxDigits) {
            coefficient = coefficient * 10 + static_cast<u128>(digit);
            ++kept;
            if (fraction) --exponent;
        } else {
            if (firstDropped < 0) firstDropped = digit;
            if (!fraction) ++exponent;
        }
    };

    const std::size_t integerStart = i;
    for (; i < text.size() && isDigit(text[i]); ++i) take(text[i], false);
    if (i == integerStart) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        for (; i < text.size() && isDigit(text[i]); ++i) take(text[i], true);
        if (i == fractionStart) return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        const std::size_t exponentStart = i;
        long long written = 0;
        for (; i < text.size() && isDigit(text[i]); ++i) {
            // Growth stops once the number has reached a million, so a long run of exponent digits
            // cannot overflow. The remaining digits are still consumed, because the text must be
            // used up to its end.
            if (written < 1'000'000) written = written * 10 + (text[i] - '0');
        }
        if (i == exponentStart) return std::nullopt;
        exponent += negativeExponent ? -written : written;
    }
    if (i != text.size()) return std::nullopt;

    // Rounding works on the magnitude, so a negative number moves away from zero too. Thirty-eight
    // nines rounded up make 10^38, one digit too many; dividing by ten loses nothing there.
    if (firstDropped >= 5) {
        ++coefficient;
        if (coefficient == kCoefficientLimit) {
            coefficient /= 10;
            ++exponent;
        }
    }
    // Zero is settled before the exponent is judged, so "0e9999999" is 0 while "1e9999999" gives
    // nothing. The range test then makes the narrowing to int harmless.
    if (coefficient == 0) return PanelDecimal();
    if (exponent < -1'000'000 || exponent > 1'000'000) return std::nullopt;
    return make(negative, coefficient, static_cast<int>(exponent));
}

std::optional<PanelDecimal> PanelDecimal::fromText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<PanelDecimal> PanelDecimal::multiply(const PanelDecimal& a, const PanelDecimal& b) {
    // Besides saving work, this keeps a zero product out of the loop below, which would divide it
    // by ten without end.
    if (a.isZero() || b.isZero()) return PanelDecimal();
    const auto low = [](u128 v) { return static_cast<std::uint64_t>(v); };
    const auto high = [](u128 v) { return static_cast<std::uint64_t>(v >> 64); };
    u256 product{};
    // With each coefficient split into 64-bit halves, the four partial products land on limbs 0,
    // 1, 1 and 2, according to the weight of their halves.
    addAt(product, 0, static_cast<u128>(low(a.m_coefficient)) * low(b.m_coefficient));
    addAt(product, 1, static_cast<u128>(low(a.m_coefficient)) * high(b.m_coefficient));
    addAt(product, 1, static_cast<u128>(high(a.m_coefficient)) * low(b.m_coefficient));
    addAt(product, 2, static_cast<u128>(high(a.m_coefficient)) * high(b.m_coefficient));

    int exponent = a.m_exponent + b.m_exponent;
    while (divideByTenExactly(product)) ++exponent;
    if (product[2] != 0 || product[3] != 0) return std::nullopt;
    const u128 coefficient = (static_cast<u128>(product[1]) << 64) | product[0];
    if (coefficient >= kCoefficientLimit) return std::nullopt;
    return make(a.m_negative != b.m_negative, coefficient, exponent);
}

std::string PanelDecimal::digits() const { return digitsOf(m_coefficient); }

std::optional<PanelDecimal> PanelDecimal::rounded(bool negative, std::string digits, long long exponent) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return PanelDecimal();
    digits.erase(0, first);
    // Digits past the 38th, or below the smallest exponent, are dropped; the
    // first dropped one decides the rounding (halves away from zero).
    std::size_t keep = std::min<std::size_t>(digits.size(), kMaxDigits);
    long long dropped = static_cast<long long>(digits.size() - keep);
    // When the last kept place would still lie below the smallest exponent, more digits go. "25"
    // at exponent -129 drops one digit and rounds to 3 at -128.
    if (exponent + dropped < kMinExponent) dropped = kMinExponent - exponent;
    // Dropping more digits than exist means even the first one lies below the rounding place, so
    // the result is 0. Dropping exactly all of them goes on: "7" at -129 rounds up to 1 at -128,
    // and "3" becomes 0.
    if (dropped > static_cast<long long>(digits.size())) return PanelDecimal();
    keep = digits.size() - static_cast<std::size_t>(dropped);
    const bool roundUp = dropped > 0 && digits[keep] >= '5';
    u128 coefficient = 0;
    for (std::size_t i = 0; i < keep; ++i) coefficient = coefficient * 10 + static_cast<u128>(digits[i] - '0');
    exponent += dropped;
    if (roundUp) {
        ++coefficient;
        if (coefficient == kCoefficientLimit) {
            coefficient /= 10;
            ++exponent;
        }
    }
    if (coefficient == 0) return PanelDecimal();
    while (coefficient % 10 == 0) {
        coefficient /= 10;
        ++exponent;
    }
    if (exponent > kMaxExponent) return std::nullopt;
    return make(negative, coefficient, static_cast<int>(exponent));
}

std::optional<PanelDecimal> PanelDecimal::multiplyRounded(const PanelDecimal& a, const PanelDecimal& b) {
    if (a.isZero() || b.isZero()) return PanelDecimal();
    // Schoolbook product of the digit strings: at most 76 digits.
    const std::string x = a.digits();
    const std::string y = b.digits();
    // The product of two numbers has at most as many digits as both together, so the first slot
    // can take the last carry and still hold a single digit.
    std::vector<int> product(x.size() + y.size(), 0);
    for (std::size_t i = x.size(); i-- > 0;) {
        for (std::size_t j = y.size(); j-- > 0;) {
            // Columns collect plain sums first, at most 38 * 81, which an int holds easily; the
            // next loop carries them from right to left. For 25 * 4 the columns 0, 8, 20 become 1,
            // 0, 0.
            product[i + j + 1] += (x[i] - '0') * (y[j] - '0');
        }
    }
    for (std::size_t k = product.size(); k-- > 1;) {
        product[k - 1] += product[k] / 10;
        product[k] %= 10;
    }
    std::string digits;
    digits.reserve(product.size());
    for (int digit : product) digits.push_back(static_cast<char>('0' + digit));
    return rounded(a.m_negative != b.m_negative, std::move(digits),
                   static_cast<long long>(a.m_exponent) + b.m_exponent);
}

std::optional<PanelDecimal> PanelDecimal::add(const PanelDecimal& a, const PanelDecimal& b) {
    if (a.isZero()) return b;
    if (b.isZero()) return a;
    // Both aligned on the smaller exponent: at most 38 + 255 digits each.
    const int low = std::min(a.m_exponent, b.m_exponent);
    // Appending zeros brings both numbers to the same power of ten: 12.5 + 0.75 becomes 1250 + 75
    // at exponent -2, and the sum 1325 reads 13.25.
    std::string x = a.digits() + std::string(static_cast<std::size_t>(a.m_exponent - low), '0');
    std::string y = b.digits() + std::string(static_cast<std::size_t>(b.m_exponent - low), '0');
    const std::size_t width = std::max(x.size(), y.size()) + 1;
    x.insert(0, width - x.size(), '0');
    y.insert(0, width - y.size(), '0');
    bool negative = a.m_negative;
    // With equal widths, comparing the texts compares the numbers. Swapping puts the larger
    // magnitude on top, so the subtraction never ends with a borrow left over, and the result
    // takes the sign of the larger: 5 + -8 computes 8 - 5 and gives -3.
    if (a.m_negative != b.m_negative && x < y) {
        std::swap(x, y);
        negative = b.m_negative;
    }
    std::string sum(width, '0');
    int carry = 0;
    for (std::size_t i = width; i-- > 0;) {
        // One loop serves both cases: carry is added for equal signs and acts as a borrow for
        // different ones. The extra leading column takes the final carry.
        int digit = (x[i] - '0') + (a.m_negative == b.m_negative ? (y[i] - '0') + carry : -(y[i] - '0') - carry);
        carry = 0;
        if (digit >= 10) {
            digit -= 10;
            carry = 1;
        } else if (digit < 0) {
            digit += 10;
            carry = 1;
        }
        sum[i] = static_cast<char>('0' + digit);
    }
    return rounded(negative, std::move(sum), low);
}

PanelDecimal PanelDecimal::roundedToWhole() const {
    if (m_exponent >= 0) return *this;
    std::string digits = digitsOf(m_coefficient);
    const auto places = static_cast<std::size_t>(-m_exponent);
    // Only the first fraction digit decides; below 0.1 the value is 0.
    if (places > digits.size()) return PanelDecimal();
    // When all digits are fraction digits, the whole part is an empty string and counts as 0, so
    // 0.5 still rounds up to 1. For 0.3 the magnitude stays 0 and make() returns plain zero.
    const bool roundUp = digits[digits.size() - places] >= '5';
    std::string whole = digits.substr(0, digits.size() - places);
    u128 magnitude = 0;
    for (char c : whole) magnitude = magnitude * 10 + static_cast<u128>(c - '0');
    if (roundUp) ++magnitude;
    // At most 38 digits before rounding, so 10^38 at most after it.
    if (magnitude == kCoefficientLimit) return *make(m_negative, 1, kMaxDigits);
    return *make(m_negative, magnitude, 0);
}

std::optional<qint64> PanelDecimal::floorToInt64() const {
    u128 magnitude = m_coefficient;
    bool inexact = false;
    if (m_exponent >= 0) {
        for (int i = 0; i < m_exponent; ++i) {
            // Testing before each multiplication keeps the magnitude within 2^63, so an exponent
            // of up to 127 cannot overflow the 128-bit value.
            if (magnitude > kInt64Magnitude / 10) return std::nullopt;
            magnitude *= 10;
        }
    } else if (-m_exponent > kMaxDigits) {
        // A coefficient below 10^38 divided by more than 10^38 is less than 1, and the table has
        // no such power. Marking it inexact still lets a tiny negative value floor to -1.
        magnitude = 0;
        inexact = true;
    } else {
        const u128 divisor = kPow10[static_cast<std::size_t>(-m_exponent)];
        inexact = magnitude % divisor != 0;
        magnitude /= divisor;
    }
    if (m_negative) {
        // Flooring a negative number increases its magnitude whenever a fraction was cut off: -2.5
        // is cut to 2, raised to 3 and returned as -3.
        if (inexact) ++magnitude;
        if (magnitude > kInt64Magnitude) return std::nullopt;
        // 2^63 has no positive qint64 counterpart to negate, so the minimum is returned directly.
        return magnitude == kInt64Magnitude ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    }
    if (magnitude >= kInt64Magnitude) return std::nullopt;
    return static_cast<qint64>(magnitude);
}

std::optional<qint64> PanelDecimal::toInt64() const {
    if (m_exponent < 0) return std::nullopt;  // normalised: a fraction remains
    return floorToInt64();
}

double PanelDecimal::toDouble() const {
    // Going through the decimal text leaves the rounding to binary to a single conversion, instead
    // of adding the errors of scaling by powers of ten.
    return toString().toDouble();
}

QString PanelDecimal::toString() const {
    std::string digits = digitsOf(m_coefficient);
    if (m_exponent >= 0) {
        if (m_coefficient != 0) digits.append(static_cast<std::size_t>(m_exponent), '0');
    } else {
        const auto places = static_cast<std::size_t>(-m_exponent);
        // Coefficient 125 with exponent -1 gets a point inside its digits, "12.5"; coefficient 1
        // with exponent -3 has too few digits and is padded to "0.001".
        if (digits.size() > places) {
            digits.insert(digits.size() - places, 1, '.');
        } else {
            digits = "0." + std::string(places - digits.size(), '0') + digits;
        }
    }
    if (m_negative) digits.insert(digits.begin(), '-');
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
}

std::strong_ordering operator<=>(const PanelDecimal& a, const PanelDecimal& b) {
    if (a.m_negative != b.m_negative) return a.m_negative ? std::strong_ordering::less : std::strong_ordering::greater;
    const auto magnitude = [&]() -> std::strong_ordering {
        if (a.isZero() || b.isZero()) return (a.isZero() ? 0 : 1) <=> (b.isZero() ? 0 : 1);
        const int digitsA = digitCount(a.m_coefficient);
        const int digitsB = digitCount(b.m_coefficient);
        // Exponent plus digit count gives the place of the leading digit, which decides most
        // comparisons alone: 12.5 gives 2 and 9.75 gives 1.
        const int adjustedA = a.m_exponent + digitsA;
        const int adjustedB = b.m_exponent + digitsB;
        if (adjustedA != adjustedB) return adjustedA <=> adjustedB;
        // With equal leading places, both coefficients are stretched to 38 digits and compared
        // directly, which stays below 10^38. For 12.5 and 12.25 that compares 1250... with 1225...
        const u128 scaledA = a.m_coefficient * kPow10[static_cast<std::size_t>(PanelDecimal::kMaxDigits - digitsA)];
        const u128 scaledB = b.m_coefficient * kPow10[static_cast<std::size_t>(PanelDecimal::kMaxDigits - digitsB)];
        return scaledA <=> scaledB;
    }();
    // Comparing 0 with the ordering reverses it, since of two negative numbers the one with the
    // larger magnitude is the smaller.
    if (a.m_negative) return 0 <=> magnitude;
    return magnitude;
}

}  // namespace tessiv
