#pragma once

#include "engine/ConnectionState.h"
#include "engine/RouteMode.h"
#include "ui/ThemePalette.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tessiv {

// What the home page decides from the connection's state, the window's two
// flags and the node selection: every text, symbol and colour choice, free of
// widgets so that the page only draws it.
struct OverviewInputs {
    ConnectionState connection;
    bool isDemo = false;
    bool signedIn = false;
    bool hasSelectedNode = false;
    // The system proxy is changed through the privileged helper.
    bool hasHelper = false;
};

class OverviewPresentation {
public:
    // A palette colour by name; the page reads it from the theme.
    using Color = QColor ThemePalette::*;

    // The explanation under the headline: nothing, a text, or the running
    // connection clock after a prefix.
    struct Detail {
        enum class Kind { none, text, clock };
        Kind kind = Kind::none;
        QString text;  // the text, or the clock's prefix
        friend bool operator==(const Detail&, const Detail&) = default;
    };

    explicit OverviewPresentation(OverviewInputs inputs) : m_inputs(std::move(inputs)) {}

    const OverviewInputs& inputs() const { return m_inputs; }
    ConnectionState::Kind state() const { return m_inputs.connection.kind(); }

    QString marker(const QLocale& locale) const;
    Color markerColor() const;
    // The Chinese key of the headline, and its text.
    QString headlineKey() const;
    QString headline(const QLocale& locale) const;
    Detail detail(const QLocale& locale) const;
    // The Chinese key of the power button's label, and its text.
    QString actionKey() const;
    QString action(const QLocale& locale) const;
    // The symbol inside the power button.
    QString symbol() const;
    Color tint() const;
    // Filled (mint ring, gradient core) rather than plain: always, except
    // while disconnected, where only the pointer over it fills it.
    bool highlighted(bool hovering) const;
    // Disconnecting: the button shows a spinner and takes no presses or hover.
    bool busy() const;
    bool powerEnabled() const { return !busy(); }

    // The live traffic card: whether the model's rates are shown (outside
    // demo mode while connected), and the session cell's title.
    bool showsRates() const;
    QString sessionTitle(const QLocale& locale) const;

    // The settings row puts both cards side by side from this width on.
    static constexpr int kWideSettingsWidth = 365 + 16 + 322;
    static bool wideSettings(int width) { return width >= kWideSettingsWidth; }

private:
    OverviewInputs m_inputs;
};

// The key the window runs the page's rate task under: the connection's start
// time outside demo mode, with a live engine profile, while connected; none
// otherwise (then no task runs).
std::optional<QDateTime> networkRatesKey(const ConnectionState& connection, bool hasLiveProfile, bool isDemo);

// One choice of the route-mode card.
struct RouteModeChoice {
    RouteMode mode = RouteMode::smart;
    QString title;
    QString description;
    QString symbol;
    bool selected = false;
    bool enabled = false;
    friend bool operator==(const RouteModeChoice&, const RouteModeChoice&) = default;
};

// Smart routing, then global mode; marked by the model's current mode, both
// enabled only while the model allows a change.
QList<RouteModeChoice> routeModeChoices(RouteMode current, bool canChangeSelection, const QLocale& locale);

}  // namespace tessiv
