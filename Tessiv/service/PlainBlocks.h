#pragma once

#include <QVarLengthArray>
#include <QtGlobal>

#include <algorithm>

namespace tessiv {

// Which blocks of a decoded text hold a byte that a JSON string reader must
// look at (a quotation mark, a backslash, a control character or a byte above
// 0x7f), noted by the decoder as it writes them, so that the reader steps
// over the others without reading them again. Only the first `covered` bytes
// are noted; nothing is known of the rest.
struct PlainBlocks {
    static constexpr qsizetype kBlockSize = 48;
    qsizetype covered = 0;
    // Block numbers, ascending; an envelope's own members mark a few.
    QVarLengthArray<qsizetype, 32> marked;

    // From `offset` on, the first byte of a marked block or of the unnoted
    // rest; `offset` itself when its block is marked. `cursor` remembers the
    // search for offsets that only grow.
    qsizetype plainUntil(qsizetype offset, qsizetype& cursor) const {
        if (offset >= covered) return offset;
        const qsizetype block = offset / kBlockSize;
        while (cursor < marked.size() && marked[cursor] < block) ++cursor;
        const qsizetype next = cursor < marked.size() ? std::min(marked[cursor] * kBlockSize, covered) : covered;
        return std::max(next, offset);
    }
};

}  // namespace tessiv
