/*
 * Decides how widgets are described to assistive technologies. Qt asks the factory for an
 * interface when a widget is queried; the factory picks one by widget class or by marker property,
 * and gives null for the rest. Selection, values and concealment are read from the widget on each
 * question, but the class of interface stays as chosen until that interface is deleted. A marker
 * that selects the class must therefore be in place before the first query, or be set through
 * markAccessibly(), which drops the interface already made.
 */
#include "ui/widgets/AccessibleControls.h"

#include "ui/widgets/BrandMark.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/PageLoadingCard.h"
#include "ui/widgets/SupportTicketUnreadDot.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>

namespace tessiv {
namespace {

class NavigationLinkAccessible final : public QAccessibleWidget {
public:
    explicit NavigationLinkAccessible(NavigationLinkButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // Set on unselected rows too, so "not selected" can be told from "cannot be selected".
        state.selectable = true;
        state.selected = button()->isSelected();
        return state;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return button()->text();
        if (t == QAccessible::Value) return button()->accessibilityValue();
        return QAccessibleWidget::text(t);
    }

    // Replaces the base class's list of actions. The press goes through click(), so it emits the
    // signals a mouse click does and does nothing on a disabled button.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) button()->click();
    }

private:
    // The cast holds because the factory makes this interface only after a qobject_cast to the
    // same type succeeded.
    NavigationLinkButton* button() const { return static_cast<NavigationLinkButton*>(widget()); }
};

// A label read as a heading.
class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// A button a screen marks: one of several choices, read as a radio button
// checked while chosen; or a button read with the value it shows.
class MarkedButtonAccessible final : public QAccessibleWidget {
public:
    MarkedButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // A button marked only for its value keeps the plain button role and reports no checked
        // state, even if it is checkable.
        if (role() == QAccessible::RadioButton) {
            state.checkable = true;
            state.checked = button()->isChecked();
        }
        return state;
    }
    QString text(QAccessible::Text t) const override {
        // An accessibleName set on the button wins over its text: the test then fails and the base
        // class returns that name.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
        if (t == QAccessible::Value) return widget()->property(kValueProperty).toString();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (action == pressAction()) button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The order settles which description wins when several tests match: a label marked both heading
// and decoration is a heading, and a button with both button markers is a radio button that still
// reads its value. Null leaves the widget to Qt's other factories and its defaults.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (auto* row = qobject_cast<NavigationLinkButton*>(object)) return new NavigationLinkAccessible(row);
    if (qobject_cast<PageLoadingCard*>(object)) return new LeafAccessible(widget, QAccessible::ProgressBar, false);
    if (qobject_cast<OperationFeedbackBanner*>(object)) {
        return new LeafAccessible(widget, QAccessible::AlertMessage, false);
    }
    // A label a screen marks as the heading of its sheet or page.
    if (qobject_cast<BrandMark*>(object) || qobject_cast<SupportTicketUnreadDot*>(object)) {
        return new LeafAccessible(widget, QAccessible::NoRole, true);
    }
    if (auto* label = qobject_cast<QLabel*>(object); label && label->property(kHeadingProperty).toBool()) {
        return new HeadingAccessible(label);
    }
    if (widget->property(kDecorationProperty).toBool()) return new LeafAccessible(widget, QAccessible::NoRole, true);
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        if (button->property(kOneOfManyProperty).toBool())
            return new MarkedButtonAccessible(button, QAccessible::RadioButton);
        // Tests that the marker exists, not what it holds: a button whose value starts empty still
        // gets the interface that can read a later one.
        if (button->property(kValueProperty).isValid()) return new MarkedButtonAccessible(button, QAccessible::Button);
    }
    // A marker of false counts as well, since the widget may be concealed later and the interface
    // made now has to follow that.
    if (widget->property(kConcealedProperty).isValid()) return new ConcealableAccessible(widget);
    if (widget->property(kGroupProperty).toBool()) return new LeafAccessible(widget, QAccessible::Grouping, false);
    Q_UNUSED(className);
    return nullptr;
}

}  // namespace

// The child widgets still exist but are not reported, which makes the widget read as a single
// element.
int LeafAccessible::childCount() const { return 0; }

QAccessibleInterface* LeafAccessible::child(int) const { return nullptr; }

QAccessible::State LeafAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    if (m_hidden) state.invisible = true;
    return state;
}

bool ConcealableAccessible::concealed() const { return widget()->property(kConcealedProperty).toBool(); }

// The count, the lookup by index and the lookup by point have to agree, or a hidden child could
// still be reached by one of them.
int ConcealableAccessible::childCount() const { return concealed() ? 0 : QAccessibleWidget::childCount(); }

QAccessibleInterface* ConcealableAccessible::child(int index) const {
    return concealed() ? nullptr : QAccessibleWidget::child(index);
}

QAccessibleInterface* ConcealableAccessible::childAt(int x, int y) const {
    return concealed() ? nullptr : QAccessibleWidget::childAt(x, y);
}

QAccessible::State ConcealableAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    if (concealed()) state.invisible = true;
    return state;
}

void setAccessiblyConcealed(QWidget* widget, bool concealed) {
    // An unset property is not equal to false, so a first call with false still leaves the marker
    // that makes the factory choose ConcealableAccessible.
    if (widget->property(kConcealedProperty) == QVariant(concealed)) return;
    widget->setProperty(kConcealedProperty, concealed);
    // The event names the state that flipped, not its new value, so the same bit is sent for
    // concealing and for revealing.
    QAccessible::State changed;
    changed.invisible = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void markAccessibly(QWidget* widget, const char* property, const QVariant& value) {
    widget->setProperty(property, value);
    installAccessibleControls();
    // The interface's class is fixed once it is made. Deleting it makes the next query run the
    // factory again, with the new marker set.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// The first value changes which interface the button needs, so it goes through markAccessibly()
// and sends no value event. With "3", "3", "4" in turn, the first marks the button, the second
// returns early and the third is announced.
void setAccessibleValue(QWidget* widget, const QString& value) {
    if (!widget->property(kValueProperty).isValid()) {
        markAccessibly(widget, kValueProperty, value);
        return;
    }
    if (widget->property(kValueProperty) == QVariant(value)) return;
    widget->setProperty(kValueProperty, value);
    // Sent after the property is set, since a listener that asks for the value in response reads
    // it from there.
    QAccessibleValueChangeEvent event(widget, value);
    QAccessible::updateAccessibility(&event);
}

void installAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace tessiv
