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
// the content to its width. It takes no focus itself.
QScrollArea* makeScrollArea(QWidget* content, QWidget* parent = nullptr);

}  // namespace tessiv
