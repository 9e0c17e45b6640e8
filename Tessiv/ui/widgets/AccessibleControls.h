#pragma once

#include <QAccessibleWidget>

namespace tessiv {

// Markers any screen sets as a true property on its own widgets: a label that
// is a heading, a part that only decorates (hidden), and a widget read as one
// element by its accessible name (its children are not visited).
inline constexpr char kHeadingProperty[] = "accessibleHeading";
inline constexpr char kDecorationProperty[] = "accessibleDecoration";
inline constexpr char kGroupProperty[] = "accessibleGroup";
// Set (true or false) before the widget is first read: while true, the widget
// and its children are hidden from assistive technologies; it may change.
inline constexpr char kConcealedProperty[] = "accessibleConcealed";
// Set on a button before it is first read: the text it carries is read as the
// button's value beside its name (a state the button shows); it may change,
// through setAccessibleValue.
inline constexpr char kValueProperty[] = "accessibleValue";
// Set true on a checkable button that is one of several choices of which one
// holds (see chooseOneOfMany): it is read as a radio button.
inline constexpr char kOneOfManyProperty[] = "accessibleOneOfMany";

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

// A widget that assistive technologies skip, children and all, while its
// kConcealedProperty is true; read afresh on every question.
class ConcealableAccessible final : public QAccessibleWidget {
public:
    explicit ConcealableAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessible::State state() const override;

private:
    bool concealed() const;
};

// Marks `widget` concealed or not and tells assistive technologies so.
void setAccessiblyConcealed(QWidget* widget, bool concealed);

// Sets a marker property above on `widget`; what was read of it before (a
// widget describes itself as it is built) is read afresh.
void markAccessibly(QWidget* widget, const char* property, const QVariant& value);

// Sets the value a button is read with (kValueProperty) and tells assistive
// technologies when it changed.
void setAccessibleValue(QWidget* widget, const QString& value);

// Registers how the shared controls present themselves to assistive
// technologies (selected rows, the loading card as one progress indicator,
// decorations hidden, buttons with a value, one-of-many choices) and how the markers above are read. Safe to call many
// times.
void installAccessibleControls();

}  // namespace tessiv
