#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tessiv {

// Where the embedded chat page stands: its overlay shows loading, nothing,
// or the failed card.
enum class CrispLoadPhase { loading, ready, failed };

// The decisions that keep the embedded chat on the chat service's page.
class CrispNavigationPolicy {
public:
    // Which frame a navigation would load into; `none` asks for a new window.
    enum class Frame { main, embedded, none };
    enum class Decision { allow, cancel, cancelAndOpen };

    struct Navigation {
        QUrl url;
        Frame frame = Frame::main;
        bool linkActivated = false;
    };

    // `chatHost` is the host of the chat page the sheet was opened on.
    explicit CrispNavigationPolicy(QString chatHost);

    // Main frame: https on exactly the chat host (any port). Embedded frames:
    // https or about. Anything else is cancelled, and opened by the system
    // when the user activated a link to an https, http or mailto address.
    Decision decide(const Navigation& navigation) const;

    // A main-frame HTTP status the page may be shown with.
    static bool acceptsStatus(int status) { return status >= 200 && status <= 299; }

    const QString& chatHost() const { return m_chatHost; }

private:
    QString m_chatHost;
};

// One report of the main frame's load, as the web engine gives it.
struct CrispLoadEvent {
    enum class Status { started, stopped, succeeded, failed };
    enum class Domain { none, internal, connection, certificate, http, dns, other };
    Status status = Status::started;
    Domain domain = Domain::none;
    int code = 0;
};

// The phase after a load report, or none when the phase stays: a finished
// load is ready, an HTTP status outside 200-299 or any failure but an abort
// (a stop, or a navigation the policy cancelled) is failed.
std::optional<CrispLoadPhase> phaseAfter(const CrispLoadEvent& event);

// Hands a navigation to the system only right after a real press on the
// view: the engine reports script navigations as link clicks too. One press
// lets one navigation through, within a second of it.
class CrispActivationGate {
public:
    static constexpr qint64 kWindowMs = 1000;

    void notePress(qint64 nowMs) { m_pressMs = nowMs; }
    // True once for a press no older than a second.
    bool consume(qint64 nowMs);

private:
    std::optional<qint64> m_pressMs;
};

}  // namespace tessiv
