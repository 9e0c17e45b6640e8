#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>

class QTextStream;
class QWidget;

namespace tessiv::devtool {

// What a script verb works with: the host's window and every other visible
// window (alerts, sheets), the tool's output and a few finders.
class ScriptContext {
public:
    ScriptContext(QWidget* window, QTextStream& out, QTextStream& err) : m_window(window), m_out(out), m_err(err) {}

    QWidget* window() const { return m_window; }
    QTextStream& out() const { return m_out; }
    QTextStream& err() const { return m_err; }

    // The text a widget shows: its "visibleText" property when it paints its
    // own, else a label's, a banner's, a button's or a field's text (never a
    // password).
    static QString visibleText(const QWidget* widget);
    // Every visible text of every visible window, top to bottom, left to right.
    QStringList visibleTexts() const;
    // The visible widget showing `text`, or whose accessible name is `text`;
    // preferring enabled ones. Null when there is none.
    QWidget* find(const QString& text) const;
    // Polls `found` until it answers a widget or the time is up.
    QCoro::Task<QWidget*> waitFor(std::function<QWidget*()> found,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Presses and releases the mouse in the middle of `widget`.
    static void click(QWidget* widget);
    bool shot(const QString& file) const;

private:
    QWidget* m_window;
    QTextStream& m_out;
    QTextStream& m_err;
};

// One command of a script: gets the text after the verb (trimmed) and
// answers false after reporting a failure, which ends the script.
using ScriptVerb = std::function<QCoro::Task<bool>(ScriptContext& context, QString argument)>;

struct ScriptVerbEntry {
    QString usage;
    ScriptVerb run;
};

std::map<QString, ScriptVerbEntry>& scriptVerbs();

// Adds a verb from its own source file:
// static const ScriptVerbRegistration r{"accept-alert", "accept-alert [BUTTON]", verb};
struct ScriptVerbRegistration {
    ScriptVerbRegistration(const QString& name, const QString& usage, ScriptVerb run) {
        scriptVerbs().emplace(name, ScriptVerbEntry{usage, std::move(run)});
    }
};

// Splits a script at ";" ("\;" stays a semicolon), trimming each command and
// dropping empty ones.
QStringList splitScript(const QString& script);

// Runs the commands in order; answers 0, 1 at the first failure, or 2 for a
// script naming an unknown command (then nothing runs).
QCoro::Task<int> runScript(QString script, ScriptContext& context);

}  // namespace tessiv::devtool
