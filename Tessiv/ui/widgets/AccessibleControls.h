#pragma once

#include <QAccessibleWidget>

namespace tessiv {

// Markers any screen sets as a true property on its own widgets: a label that
// is a heading, a part that only decorates (hidden), and a widget read as one
// element by its accessible name (its children are not visited).
inline constexpr char kHeadingProperty[] = "accessibleHeading";
inline constexpr char kDecorationProperty[] = "accessibleDecoration";
inline constexpr char kGroupProperty[] = "accessibleGroup";

// A widget seen as one element without children, in the given role, or
// hidden from assistive technologies (decorations).
class LeafAccessible final : public QAccessibleWidget {
public:
    LeafAccessible(QWidget* widget, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(widget, role), m_hidden(hidden) {}

    int childCount() const override;
    QAccessibleInterface* child(int) const override;
    QAccessible::State state() const override;

private:
    bool m_hidden;
};

// Registers how the shared controls present themselves to assistive
// technologies (selected rows, the loading card as one progress indicator,
// decorations hidden) and how the markers above are read. Safe to call many
// times.
void installAccessibleControls();

}  // namespace tessiv
