// Return and Enter on the kit's controls, offscreen with real key events
// through the window: the focused button, link, row or card is pressed as
// Space presses it, once, in a window or a sheet, beside a sheet's default
// answer too; a text field's Return still submits, and an alert's default
// answer takes Return only where it has the focus, as it opens.

#include "GrabChecks.h"
#include "support/TestEnvironment.h"
#include "support/WindowInput.h"
#include "ui/widgets/NavigationLinkButton.h"
#include "ui/widgets/TessivAlert.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TextLinkButton.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

TEST(ButtonKeys, ReturnAndEnterPressTheFocusedControlAsSpaceDoes) {
    struct Case {
        const char* name;
        std::function<QAbstractButton*(QWidget*)> make;
        // In a sheet rather than in the window.
        bool inSheet;
    };
    const std::vector<Case> cases = {
        {"a button", [](QWidget* parent) { return new TessivButton(u"Test Latency"_s, TessivButtonStyle{}, parent); },
         false},
        {"a link", [](QWidget* parent) { return new TextLinkButton(u"Forgot password?"_s, {}, {}, parent); }, false},
        {"a row",
         [](QWidget* parent) { return new NavigationLinkButton(u"Store"_s, u"bag"_s, false, false, {}, parent); },
         false},
        {"a link in a sheet", [](QWidget* parent) { return new TextLinkButton(u"Cancel Order"_s, {}, {}, parent); },
         true},
        {"a button in a sheet",
         [](QWidget* parent) { return new TessivButton(u"Cancel"_s, TessivButtonStyle{}, parent); }, true},
        {"a button in a sheet beside its default answer",
         [](QWidget* parent) {
             auto* answer = new TessivButton(u"Continue to Payment"_s, TessivButtonStyle{true}, parent);
             answer->setDefault(true);
             parent->layout()->addWidget(answer);
             QObject::connect(answer, &QAbstractButton::clicked, [] { ADD_FAILURE() << "the default answer was pressed"; });
             return new TessivButton(u"Close"_s, TessivButtonStyle{}, parent);
         },
         true},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? " Return" : key == Qt::Key_Enter ? " Enter" : " Space"));
            auto window = testing::root(Qt::white, {300, 200});
            new QVBoxLayout(window.get());
            auto* field = new QLineEdit(window.get());
            window->layout()->addWidget(field);
            QWidget* parent = window.get();
            std::unique_ptr<QDialog> sheet;
            window->show();
            ASSERT_TRUE(testing::activateWindow(window.get()));
            if (c.inSheet) {
                sheet = std::make_unique<QDialog>(window.get());
                new QVBoxLayout(sheet.get());
                parent = sheet.get();
            }
            QAbstractButton* control = c.make(parent);
            parent->layout()->addWidget(control);
            control->show();
            int presses = 0;
            QObject::connect(control, &QAbstractButton::clicked, [&presses] { ++presses; });
            if (sheet) {
                sheet->show();
                ASSERT_TRUE(testing::activateWindow(sheet.get()));
            }
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control; }, 5000))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
            QTest::keyClick(control->window()->windowHandle(), key);
            testing::settle();
            EXPECT_EQ(presses, 1);
        }
    }
}

TEST(ButtonKeys, ReturnStillSubmitsWhereItAlreadyDid) {
    // A text field's Return is the field's own.
    auto window = testing::root(Qt::white, {300, 120});
    auto* column = new QVBoxLayout(window.get());
    auto* field = new QLineEdit(window.get());
    auto* button = new TessivButton(u"Sign In"_s, TessivButtonStyle{}, window.get());
    column->addWidget(field);
    column->addWidget(button);
    int submits = 0;
    int presses = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&submits] { ++submits; });
    QObject::connect(button, &QAbstractButton::clicked, [&presses] { ++presses; });
    window->show();
    ASSERT_TRUE(testing::activateWindow(window.get()));
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    testing::settle();
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(presses, 0);

    // An alert opens on its default answer, which Return at once gives; with
    // the focus moved to another answer, Return gives that one.
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "focus on Not Now" : "as it opens");
        TessivAlert alert(u"Save?"_s, QString());
        auto* save = alert.addButton(u"Save"_s, TessivAlert::Role::normal);
        alert.addButton(u"Not Now"_s, TessivAlert::Role::cancel);
        alert.setDefaultButton(save);
        alert.open();
        testing::settle();
        EXPECT_EQ(QApplication::focusWidget(), save);
        if (moved) alert.cancelButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(alert.windowHandle(), Qt::Key_Return);
        testing::settle();
        ASSERT_NE(alert.clickedButton(), nullptr);
        EXPECT_EQ(alert.clickedButton()->text(), moved ? u"Not Now"_s : u"Save"_s);
    }
}

TEST(ButtonKeys, QtPicksNoDefaultAnswerOfItsOwn) {
    // A dialog shown with the kit's buttons and the focus in a field: Return
    // there presses none of them.
    QDialog sheet;
    auto* column = new QVBoxLayout(&sheet);
    auto* field = new QLineEdit(&sheet);
    column->addWidget(field);
    int presses = 0;
    for (const QString& text : {u"Pay"_s, u"Cancel Order"_s}) {
        auto* button = new TessivButton(text, TessivButtonStyle{}, &sheet);
        column->addWidget(button);
        QObject::connect(button, &QAbstractButton::clicked, [&presses] { ++presses; });
        EXPECT_FALSE(button->autoDefault()) << text.toStdString();
    }
    sheet.show();
    ASSERT_TRUE(testing::activateWindow(&sheet));
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.windowHandle(), Qt::Key_Return);
    testing::settle();
    EXPECT_EQ(presses, 0);
}

}  // namespace
}  // namespace tessiv
