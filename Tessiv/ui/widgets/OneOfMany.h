#pragma once

#include <QList>

class QAbstractButton;

namespace tessiv {

// Makes checkable `choices`, in reading order, one set of which one holds, as
// the desktops' radio buttons are: read as radio buttons, one Tab stop that
// is the chosen one (else the first that can take it), and the arrows move
// to the previous or next choice and choose it, round the ends. Which one is
// checked stays with the caller's model.
void chooseOneOfMany(const QList<QAbstractButton*>& choices);

}  // namespace tessiv
