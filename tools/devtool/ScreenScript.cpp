// The script driver of `tessiv-devtool screen … --script "…"`: finds widgets
// by what a person sees (their text or accessible name) and works them as a
// person would, with mouse and key events.
#include "ScreenScript.h"

#if defined(HAVE_TESSIV_UI_WIDGETS)

#include "async/Sleep.h"
#include "ui/widgets/OperationFeedbackBanner.h"
#include "ui/widgets/SheetFrame.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace tessiv::devtool {

namespace {

// The stop source is never triggered, so the wait runs to its end. It lives in the coroutine's
// frame and therefore lasts as long as the sleep that holds its token.
QCoro::Task<void> pause(std::chrono::milliseconds delay) {
    std::stop_source never;
    co_await platform::sleepFor(delay, never.get_token());
}

// Visible widgets of every visible window, the host's window first.
QList<QWidget*> visibleWidgets(QWidget* window) {
    // The order matters to callers: find and editorNamed settle on an early match, so a control in
    // the host's window comes before one with the same text in an unrelated window.
    QList<QWidget*> roots{window};
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != window && top->isVisible()) roots << top;
    QList<QWidget*> widgets;
    for (QWidget* root : roots) {
        // The host's window entered the list without a visibility test, so it is made here.
        if (!root->isVisible()) continue;
        widgets << root;
        for (QWidget* child : root->findChildren<QWidget*>())
            if (child->isVisible()) widgets << child;
    }
    return widgets;
}

// Matches the accessible name exactly, or the placeholder in the case of a QLineEdit. The first
// match is returned even when it is disabled, so the caller tests that itself.
QWidget* editorNamed(QWidget* window, const QString& name) {
    for (QWidget* widget : visibleWidgets(window)) {
        const bool editor = qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
                            qobject_cast<QPlainTextEdit*>(widget);
        if (!editor) continue;
        const auto* line = qobject_cast<QLineEdit*>(widget);
        if (widget->accessibleName() == name || (line && line->placeholderText() == name)) return widget;
    }
    return nullptr;
}

// Like the other verbs, this lambda captures nothing and takes its argument by value. A coroutine
// copies its parameters into its frame but would reach captures through the lambda object, which
// need not live as long.
const ScriptVerbRegistration clickVerb{
    QStringLiteral("click"), QStringLiteral("click TEXT    press the control showing or named TEXT"),
    [](ScriptContext& context, QString text) -> QCoro::Task<bool> {
        // A control that is still disabled counts as not found yet, so a click may directly follow
        // a step that takes a while to enable it.
        QWidget* target = co_await context.waitFor([&] {
            QWidget* found = context.find(text);
            return found && found->isEnabled() ? found : nullptr;
        });
        if (!target) {
            context.err() << "click: no enabled control shows \"" << text << "\"" << Qt::endl;
            co_return false;
        }
        ScriptContext::click(target);
        co_return true;
    }};

const ScriptVerbRegistration keyVerb{
    QStringLiteral("key"),
    QStringLiteral("key KEY…    press keys where the focus stands, as the keyboard does (Tab, Down, Return…)"),
    [](ScriptContext& context, QString argument) -> QCoro::Task<bool> {
        for (const QString& name : argument.split(u' ', Qt::SkipEmptyParts)) {
            // Each word is one key with its modifiers: "Ctrl+A" becomes the A key with Control.
            // The events carry no text, so filling in a field is left to the type verb.
            const QKeySequence sequence(name);
            // With no focus yet the window takes the key, as it does from the keyboard.
            QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : context.window();
            if (sequence.isEmpty() || focused == nullptr) {
                context.err() << "key: cannot press \"" << name << "\"" << Qt::endl;
                co_return false;
            }
            const auto key = sequence[0];
            QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
            QApplication::sendEvent(focused, &press);
            QKeyEvent release(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
            // The focus is looked up again because the press may have moved it or closed the
            // widget. In "Tab Tab Return" the release of each Tab, and then Return, go to the
            // widget just reached.
            if (QWidget* now = QApplication::focusWidget()) QApplication::sendEvent(now, &release);
        }
        co_return true;
    }};

// NAME is the area's object name, unlike in click and type, which go by what is shown or by
// accessible names.
const ScriptVerbRegistration scrollVerb{
    QStringLiteral("scroll"),
    QStringLiteral("scroll NAME SHARE    move the scroll area or list named NAME to SHARE (0 to 1) of its range"),
    [](ScriptContext& context, QString argument) -> QCoro::Task<bool> {
        const QStringList parts = argument.split(u' ', Qt::SkipEmptyParts);
        bool ok = false;
        // Any word count other than two leaves ok false, so the test below also protects the later
        // uses of parts[0].
        const double share = parts.size() == 2 ? parts[1].toDouble(&ok) : -1;
        if (!ok || share < 0 || share > 1) {
            context.err() << "scroll: give a name and a share from 0 to 1" << Qt::endl;
            co_return false;
        }
        QWidget* found = co_await context.waitFor([&]() -> QWidget* {
            for (QWidget* widget : visibleWidgets(context.window())) {
                auto* area = qobject_cast<QAbstractScrollArea*>(widget);
                // An area whose content has not yet overflowed has a maximum of 0 and nowhere to
                // scroll, so the wait goes on until there is a range.
                if (area && area->objectName() == parts[0] && area->verticalScrollBar()->maximum() > 0) return area;
            }
            return nullptr;
        });
        if (!found) {
            context.err() << "scroll: nothing named \"" << parts[0] << "\" scrolls" << Qt::endl;
            co_return false;
        }
        // The cast holds because the search above returns nothing but scroll areas. With a maximum
        // of 300, a share of 0.5 sets the bar to 150.
        QScrollBar* bar = static_cast<QAbstractScrollArea*>(found)->verticalScrollBar();
        bar->setValue(qRound(bar->maximum() * share));
        co_return true;
    }};

const ScriptVerbRegistration typeVerb{
    QStringLiteral("type"), QStringLiteral("type NAME=TEXT    replace the text of the field named NAME"),
    [](ScriptContext& context, QString argument) -> QCoro::Task<bool> {
        // Splits at the first equals sign, so "Code=a=b" puts "a=b" into the field named Code. A
        // name can therefore not contain that sign, while the text can.
        const auto split = argument.indexOf(u'=');
        if (split < 0) {
            context.err() << "type: expected NAME=TEXT, got \"" << argument << "\"" << Qt::endl;
            co_return false;
        }
        const QString name = argument.left(split).trimmed();
        const QString text = argument.mid(split + 1);
        QWidget* field = co_await context.waitFor([&] {
            QWidget* found = editorNamed(context.window(), name);
            return found && found->isEnabled() ? found : nullptr;
        });
        if (!field) {
            context.err() << "type: no enabled field named \"" << name << "\"" << Qt::endl;
            co_return false;
        }
        field->activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        // With everything selected, the key event below replaces the old text. Going through the
        // widget's key handling instead of setText means that validators, length limits and
        // textEdited handlers act as they do for real typing.
        if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
        else if (auto* edit = qobject_cast<QTextEdit*>(field)) edit->selectAll();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) plain->selectAll();
        // One key event carrying the whole text, as an input method sends it;
        // an empty text clears the field.
        if (text.isEmpty()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(field, &press);
        } else {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
            QApplication::sendEvent(field, &press);
        }
        co_return true;
    }};

// Compares the whole text of a widget and ignores accessible names: "wait-text Connected" is not
// met by a label reading "Connected to home". On a timeout it lists what is showing, to explain
// the failure.
const ScriptVerbRegistration waitTextVerb{
    QStringLiteral("wait-text"), QStringLiteral("wait-text TEXT    wait (up to 60 s) until TEXT is shown"),
    [](ScriptContext& context, QString text) -> QCoro::Task<bool> {
        QWidget* shown = co_await context.waitFor(
            [&]() -> QWidget* {
                for (QWidget* widget : visibleWidgets(context.window()))
                    if (ScriptContext::visibleText(widget) == text) return widget;
                return nullptr;
            },
            std::chrono::seconds(60));
        if (!shown) {
            context.err() << "wait-text: \"" << text << "\" was not shown; showing:" << Qt::endl;
            for (const QString& seen : context.visibleTexts()) context.err() << "  " << seen << Qt::endl;
            co_return false;
        }
        co_return true;
    }};

// The closing "--" lets a reader tell the output of several prints apart, and its endl flushes the
// lines before it.
const ScriptVerbRegistration printVerb{
    QStringLiteral("print"), QStringLiteral("print    write every visible text, one a line, then \"--\""),
    [](ScriptContext& context, QString) -> QCoro::Task<bool> {
        for (const QString& text : context.visibleTexts()) context.out() << text << '\n';
        context.out() << "--" << Qt::endl;
        co_return true;
    }};

const ScriptVerbRegistration sleepVerb{
    QStringLiteral("sleep"), QStringLiteral("sleep SECONDS    let the screen run (fractions allowed)"),
    [](ScriptContext& context, QString argument) -> QCoro::Task<bool> {
        bool ok = false;
        const double seconds = argument.toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 3600) {
            context.err() << "sleep: expected seconds from 0 to 3600, got \"" << argument << "\"" << Qt::endl;
            co_return false;
        }
        // Rounds to whole milliseconds, so 0.25 waits for 250 ms. The wait is awaited rather than
        // blocking, which lets the screen keep running.
        co_await pause(std::chrono::milliseconds(qRound64(seconds * 1000)));
        co_return true;
    }};

const ScriptVerbRegistration shotVerb{
    QStringLiteral("shot"), QStringLiteral("shot FILE.png    write a picture of the window"),
    [](ScriptContext& context, QString file) -> QCoro::Task<bool> { co_return context.shot(file); }};

// What the display shows, window manager's frames and all: how the window's
// own windows (sheets, alerts) stand under a window manager.
const ScriptVerbRegistration screenShotVerb{
    QStringLiteral("screen-shot"),
    QStringLiteral("screen-shot FILE.png    write a picture of the whole screen, window frames included"),
    [](ScriptContext& context, QString file) -> QCoro::Task<bool> {
        QScreen* screen = QGuiApplication::primaryScreen();
        // save also answers false for an empty picture, so this one test covers a display that
        // could not be grabbed as well as a file that could not be written.
        if (screen == nullptr || !screen->grabWindow(0).save(file, "PNG")) {
            context.err() << "screen-shot: cannot write " << file << Qt::endl;
            co_return false;
        }
        co_return true;
    }};

}  // namespace

// Created on first use for the sake of registrations that run during static initialisation.
// Entries in a std::map keep their address when others are added, which runScript needs for the
// pointers it stores.
std::map<QString, ScriptVerbEntry>& scriptVerbs() {
    static std::map<QString, ScriptVerbEntry> registry;
    return registry;
}

// Gives the text that find, wait-text and the dumps work with, or an empty string for a widget
// that shows none. Texts come as the widget stores them, so a button's mnemonic ampersand is part
// of what a script has to match.
QString ScriptContext::visibleText(const QWidget* widget) {
    // A "visibleText" property takes precedence over the widget's type. This lets a widget that
    // paints its own text name it, and a property that is set but empty means that nothing is
    // shown.
    const QVariant own = widget->property("visibleText");
    if (own.isValid()) return own.toString();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* banner = qobject_cast<const OperationFeedbackBanner*>(widget)) return banner->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    // Other echo modes hide what was typed, as password fields do, so their content is left out of
    // the dumps and of wait-text's listing.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return line->echoMode() == QLineEdit::Normal ? line->text() : QString();
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) return edit->toPlainText();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
    return {};
}

// Lists texts in reading order, by the global position of each widget's top left corner: first by
// y, then by x. Widgets at (200,40), (20,40) and (20,10) come out in reverse.
QStringList ScriptContext::visibleTexts() const {
    struct Placed {
        QPoint at;
        int order;
        QString text;
    };
    std::vector<Placed> placed;
    int order = 0;
    for (QWidget* widget : visibleWidgets(m_window)) {
        const QString text = visibleText(widget);
        if (!text.isEmpty()) placed.push_back({widget->mapToGlobal(QPoint(0, 0)), order++, text});
    }
    // The y values are compared exactly, so a label one pixel lower follows its whole row even if
    // it stands further left. The stable sort keeps widgets at the same point in the order in
    // which they were found.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.at.y() != b.at.y() ? a.at.y() < b.at.y() : a.at.x() < b.at.x();
    });
    QStringList texts;
    for (const auto& entry : placed) texts << entry.text;
    return texts;
}

// Prefers an enabled match anywhere over an earlier disabled one, and falls back to the first
// disabled one. A result may therefore be disabled, which click checks before pressing.
QWidget* ScriptContext::find(const QString& text) const {
    QWidget* disabled = nullptr;
    for (QWidget* widget : visibleWidgets(m_window)) {
        if (visibleText(widget) != text && widget->accessibleName() != text) continue;
        // A text inside a button stands for the button.
        QWidget* target = widget;
        // Starts at the widget itself, so a button that shows the text is its own target, and
        // stops at the nearest button above a label.
        for (QWidget* up = widget; up; up = up->parentWidget()) {
            if (qobject_cast<QAbstractButton*>(up)) {
                target = up;
                break;
            }
        }
        if (target->isEnabled()) return target;
        if (!disabled) disabled = target;
    }
    return disabled;
}

// Looks once immediately, then after each 50 ms pause, and once more when the timeout is reached:
// 60 s makes up to 1201 looks. Just the pauses are counted, so time spent in found itself extends
// the wait. The widget returned is a plain pointer, to be used before the screen has a chance to
// delete it.
QCoro::Task<QWidget*> ScriptContext::waitFor(std::function<QWidget*()> found, std::chrono::milliseconds timeout) const {
    const auto step = std::chrono::milliseconds(50);
    for (auto waited = std::chrono::milliseconds(0);; waited += step) {
        if (QWidget* widget = found()) co_return widget;
        if (waited >= timeout) co_return nullptr;
        co_await pause(step);
    }
}

// Sends the events straight to the target, so it gets them even if another window covers it. They
// are handled before this returns, unlike posted events.
void ScriptContext::click(QWidget* target) {
    // The press may close or delete what it pressed.
    QPointer<QWidget> widget(target);
    // The centre lies inside the widget, which matters because a button counts a click when the
    // release falls within it.
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QEnterEvent enter(local, local, global);
    QApplication::sendEvent(widget, &enter);
    // The last button argument is the state after the event: left held down for the press, none
    // for the release.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    if (!widget) return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    // The pointer moves on, so pictures taken later show no hover.
    if (!widget) return;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

// Draws in layers: the host's window, then its sheets, then open pop-ups. Both --screenshot and
// the shot verb use it, and it reports a failed write itself.
bool ScriptContext::shot(const QString& file) const {
    // A sheet the screen shows is a window of its own: it is drawn over the
    // middle of the picture, as it appears over the window. A framed sheet
    // has dimmed the page behind it already; any other is dimmed here the
    // same way. An open pop-up list is drawn where it stands beside its own
    // window.
    QPixmap picture = m_window->grab();
    {
        // The painter has its own block so that painting has ended before the picture is saved.
        QPainter painter(&picture);
        // Remembers where each window landed in the picture, because the pop-ups are placed
        // relative to their owner.
        QHash<const QWidget*, QPointF> drawnAt{{m_window, QPointF(0, 0)}};
        bool dimmed = false;
        for (QDialog* sheet : m_window->findChildren<QDialog*>()) {
            // A dialog embedded in the page is not a window and is already part of the first grab.
            if (!sheet->isVisible() || !sheet->isWindow()) continue;
            const SheetFrame* frame = SheetFrame::of(sheet);
            const bool framed = frame != nullptr && frame->dimmer() != nullptr;
            // The exchange lets the first unframed sheet dim the picture and keeps later ones from
            // darkening it again. A framed sheet does not reach it, so it leaves the flag alone.
            if (!framed && !std::exchange(dimmed, true)) {
                painter.fillRect(QRectF(QPointF(0, 0), picture.deviceIndependentSize()), SheetFrame::dimColor());
            }
            const QPixmap drawn = sheet->grab();
            // Uses device-independent sizes, the units the painter draws in, so centring holds on
            // scaled displays. A 400x300 sheet over a 960x760 window lands at (280, 230).
            const QSizeF outer = picture.deviceIndependentSize();
            const QSizeF inner = drawn.deviceIndependentSize();
            const QPointF at((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
            painter.drawPixmap(at, drawn);
            drawnAt.insert(sheet, at);
        }
        // Runs after the sheets, since a pop-up may belong to one and has to lie on top of it. One
        // whose owner was not drawn has no place in the picture and is skipped.
        for (QWidget* popup : m_window->findChildren<QWidget*>()) {
            if (!popup->isVisible() || popup->windowType() != Qt::Popup || !popup->parentWidget()) continue;
            const QWidget* owner = popup->parentWidget()->window();
            if (!drawnAt.contains(owner)) continue;
            // Adds the pop-up's offset from its owner on the real screen to the owner's place in
            // the picture. For a sheet drawn at (280, 230), a list 10 right of and 40 below its
            // corner goes to (290, 270).
            const QPointF at = drawnAt.value(owner) + QPointF(popup->mapToGlobal(QPoint(0, 0)) - owner->mapToGlobal(QPoint(0, 0)));
            painter.drawPixmap(at, popup->grab());
        }
    }
    if (!picture.save(file, "PNG")) {
        m_err << "cannot write " << file << Qt::endl;
        return false;
    }
    return true;
}

// Splits at semicolons and trims each command. The script "type A=x\;y; print" yields "type A=x;y"
// and "print".
QStringList splitScript(const QString& script) {
    QStringList commands;
    QString current;
    for (qsizetype i = 0; i < script.size(); ++i) {
        // A backslash is special just before a semicolon and is kept anywhere else, including at
        // the very end, where the length test stops the look ahead.
        if (script[i] == u'\\' && i + 1 < script.size() && script[i + 1] == u';') {
            current += u';';
            ++i;
        } else if (script[i] == u';') {
            commands << current.trimmed();
            current.clear();
        } else {
            current += script[i];
        }
    }
    // The last command has no semicolon after it, so it is added here. Empty entries, as from
    // "a;;b;", are then dropped.
    commands << current.trimmed();
    commands.removeAll(QString());
    return commands;
}

// Answers 0 when every step succeeded, 1 at the first that failed and 2 for an unknown verb. The
// script is taken by value to live in the coroutine's frame, while the context is a reference that
// must outlast the task.
QCoro::Task<int> runScript(QString script, ScriptContext& context) {
    std::vector<std::pair<const ScriptVerbEntry*, QString>> steps;
    // Every command is known before the first one runs.
    for (const QString& command : splitScript(script)) {
        const auto space = command.indexOf(u' ');
        const QString verb = space < 0 ? command : command.left(space);
        const auto it = scriptVerbs().find(verb);
        if (it == scriptVerbs().end()) {
            context.err() << "unknown script command: " << verb << Qt::endl;
            co_return 2;
        }
        // The argument is everything after the first space, so "wait-text All done" passes "All
        // done" as one text. A verb without a space gets an empty argument.
        steps.emplace_back(&it->second, space < 0 ? QString() : command.mid(space + 1).trimmed());
    }
    for (const auto& [entry, argument] : steps) {
        // Lets the screen take in what the last command did.
        QApplication::processEvents();
        // Stops at the first failure, since later steps count on the earlier ones. The verb has
        // already written the reason to err.
        if (!co_await entry->run(context, argument)) co_return 1;
    }
    co_return 0;
}

}  // namespace tessiv::devtool

#endif
