#pragma once

// One person at the keyboard of the real window: keys go to the window that
// has the focus, as the platform delivers them; and what they see of the
// focus, its ring.

#include "app/TessivWindow.h"
#include "ui/widgets/FocusVisibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tessiv::testing {

using namespace Qt::Literals::StringLiterals;

// What a screen reader says a control is: its accessible name, else a
// button's text.
inline QString nameOf(const QWidget* w) {
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return button != nullptr ? button->text() : QString();
}

// One person at the keyboard: keys go to the window that has the focus.
class Keyboard {
public:
    explicit Keyboard(TessivWindow& window) : m_window(window) {}

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QWindow* target = QGuiApplication::focusWindow();
        ASSERT_NE(target, nullptr) << "no window has the keyboard";
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }
    void type(const QString& text) {
        for (const QChar c : text) {
            QWindow* target = QGuiApplication::focusWindow();
            ASSERT_NE(target, nullptr);
            QTest::keyClick(target, c.toLatin1());
        }
    }
    // Tabs until `wanted` holds the focus, whatever the order of the stops.
    void tabTo(const std::function<bool(const QWidget*)>& wanted, const char* what) {
        QStringList passed;
        for (int step = 0; step < 80; ++step) {
            const QWidget* focused = QApplication::focusWidget();
            if (focused != nullptr && wanted(focused)) return;
            passed << (focused != nullptr ? QString::fromLatin1(focused->metaObject()->className()) + u':' + nameOf(focused)
                                          : u"(none)"_s);
            ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
        }
        FAIL() << "Tab never reached " << what << " past " << passed.mid(0, 40).join(u", "_s).toStdString();
    }
    void tabToName(const QString& name) {
        tabTo([&](const QWidget* w) { return nameOf(w) == name; }, qPrintable(name));
    }
    void tabToWidget(const QWidget* widget, const char* what) {
        tabTo([&](const QWidget* w) { return w == widget; }, what);
    }

    // A sheet or alert over the window holding the keyboard, or null.
    QDialog* sheet() const {
        QWidget* active = QApplication::activeWindow();
        return active != &m_window ? qobject_cast<QDialog*>(active) : nullptr;
    }

private:
    TessivWindow& m_window;
};

// The focus stands on a control (not a page's scroll area, not nowhere)
// whose ring shows.
inline ::testing::AssertionResult ringShows() {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr) return ::testing::AssertionFailure() << "the focus is nowhere";
    const QString named = QString::fromLatin1(focused->metaObject()->className()) + u" \""_s +
                          focused->accessibleName() + u"\" "_s + focused->objectName();
    if (qobject_cast<QScrollArea*>(focused) != nullptr || !(focused->focusPolicy() & Qt::TabFocus))
        return ::testing::AssertionFailure() << "the focus is on no control: " << named.toStdString();
    if (!FocusVisibility::shows(*focused))
        return ::testing::AssertionFailure() << "no ring on " << named.toStdString();
    return ::testing::AssertionSuccess() << named.toStdString();
}

}  // namespace tessiv::testing
