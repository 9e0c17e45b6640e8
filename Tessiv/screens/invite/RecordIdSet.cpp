/*
 * Hashes each id to a slot in a power-of-two table and walks forward, wrapping at the end, until
 * it meets the id or a gap. Growth keeps gaps in the table, and without one a search for an absent
 * id would not end.
 */
#include "screens/invite/RecordIdSet.h"

#include <QRandomGenerator>

namespace tessiv {

namespace {

constexpr std::size_t kFirstCapacity = 16;
// Odd, so the multiplication modulo 2^64 maps distinct ids to distinct products before the shift.
constexpr quint64 kGoldenRatio = 0x9E3779B97F4A7C15ull;

}  // namespace

RecordIdSet::RecordIdSet()
    : m_slots(kFirstCapacity, kEmpty),
      m_shift(64 - __builtin_ctzll(kFirstCapacity)),
      m_seed(QRandomGenerator::global()->generate64()) {}

std::size_t RecordIdSet::slotOf(qint64 id) const {
    // The high bits of the product: every bit of the id reaches them.
    return std::size_t(((quint64(id) ^ m_seed) * kGoldenRatio) >> m_shift);
}

bool RecordIdSet::contains(qint64 id) const {
    if (id == kEmpty) return m_hasEmptyValue;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = slotOf(id);; slot = (slot + 1) & mask) {
        if (m_slots[slot] == id) return true;
        if (m_slots[slot] == kEmpty) return false;
    }
}

bool RecordIdSet::insert(qint64 id) {
    if (id == kEmpty) {
        if (m_hasEmptyValue) return false;
        m_hasEmptyValue = true;
        ++m_size;
        return true;
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = slotOf(id);
    for (; m_slots[slot] != kEmpty; slot = (slot + 1) & mask) {
        if (m_slots[slot] == id) return false;
    }
    m_slots[slot] = id;
    ++m_size;
    // At most half full, so that probes stay short.
    if (std::size_t(m_size) * 2 > m_slots.size()) grow();
    return true;
}

void RecordIdSet::grow() {
    std::vector<qint64> old(m_slots.size() * 2, kEmpty);
    old.swap(m_slots);
    // 16 slots use the top 4 bits (shift 60), 32 slots need 5 (shift 59). This must precede slotOf
    // below, or ids would land where contains does not look.
    m_shift -= 1;
    const std::size_t mask = m_slots.size() - 1;
    for (const qint64 id : old) {
        if (id == kEmpty) continue;
        std::size_t slot = slotOf(id);
        while (m_slots[slot] != kEmpty) slot = (slot + 1) & mask;
        m_slots[slot] = id;
    }
}

}  // namespace tessiv
