#pragma once

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace tessiv {

// Lets a scroll area move vertically only when its content is larger than
// the area: the scroll bar shows only then, drawn by the kit's scroll bar
// style.
void bounceWhenContentOverflows(QAbstractScrollArea* area);

// A frameless, transparent vertical scroll area around `content` that resizes
// the content to its width. It takes no focus itself. Every control inside
// that takes the focus from the keyboard (Tab, a shortcut, a list's arrows)
// is scrolled into view with its ring, whichever way the focus came in.
QScrollArea* makeScrollArea(QWidget* content, QWidget* parent = nullptr);

// Scrolls every scroll area around `control` so that it shows, ring and all;
// a list shows its current row rather than its top, and the row that holds
// `control` when it is a row's own widget.
void scrollIntoView(QWidget& control);

}  // namespace tessiv
