#pragma once

#include <functional>

class QAbstractItemView;
class QModelIndex;

namespace tessiv {

// Works a list from the keyboard as the desktops have it: the arrows move
// its current row, Return, Enter and Space choose that row through `choose`,
// and a list that takes the focus with no current row starts on its
// selected row (else the first one in view). The list's delegate marks the current row
// with FocusRing::paintIfCurrent; the view repaints as the focus comes and
// goes. A list has a current row only while it has the focus: the row it
// left comes back with the focus. Inside a scrolling page the current row is
// kept in view. Disabled rows are neither reached nor chosen.
void chooseRowsWithKeys(QAbstractItemView* view, std::function<void(const QModelIndex&)> choose);

}  // namespace tessiv
