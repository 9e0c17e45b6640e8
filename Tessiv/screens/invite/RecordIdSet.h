#pragma once

#include <QtGlobal>

#include <limits>
#include <vector>

namespace tessiv {

// The record ids seen so far, in one flat table: open addressing with linear
// probing, at most half full. Ids that arrive in order spread evenly through
// the table by a seeded multiplicative hash, so a long list of records costs
// the same per id as a short one, and ids chosen to collide without knowing
// the seed are no worse than any others.
class RecordIdSet {
public:
    RecordIdSet();

    // Adds `id`; answers whether it was new.
    bool insert(qint64 id);
    bool contains(qint64 id) const;
    qsizetype size() const { return m_size; }

private:
    // An empty slot holds this value; the id itself is kept aside.
    static constexpr qint64 kEmpty = std::numeric_limits<qint64>::min();

    std::size_t slotOf(qint64 id) const;
    void grow();

    std::vector<qint64> m_slots;
    int m_shift = 0;
    quint64 m_seed = 0;
    qsizetype m_size = 0;
    bool m_hasEmptyValue = false;
};

}  // namespace tessiv
