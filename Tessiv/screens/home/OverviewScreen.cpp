/*
 * Builds the home page once and afterwards only updates it. The constructor lays out the
 * connection panel, the quick-switch card and the settings row, fills the two node slots, and then
 * connects the model's signals to refresh(). Each refresh reads the model again, takes one
 * OverviewPresentation snapshot and writes it into the existing widgets. Presses travel the other
 * way, to the model or to the two callbacks, and the page shows their effect when the model
 * signals a change. The settings row is arranged separately, from its own resize events.
 */
#include "screens/home/OverviewScreen.h"

#include "screens/home/LiveNetworkFormat.h"
#include "screens/home/NodeWidgets.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/OneOfMany.h"

#include "connection/ConnectionModel.h"
#include "ui/Localization.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TabChain.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/TextLinkButton.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>

namespace tessiv {

namespace {

using Detail = OverviewPresentation::Detail;

// The top panel's look: the theme's hero colours from the top-leading to the
// bottom-trailing corner, clipped to radius 19, outlined in stroke.
class ConnectionPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The palette is read at paint time, so a theme change needs no more than a repaint, which
    // event() requests.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette theme = ThemeContext::palette(this);
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        // Spreads the hero colours evenly from 0 to 1: three colours would land at 0, 0.5 and 1.
        // The divisor is the count less one, so the palette must hold at least two.
        for (std::size_t i = 0; i < theme.hero.size(); ++i)
            gradient.setColorAt(qreal(i) / qreal(theme.hero.size() - 1), theme.hero[i]);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 19, 19);
        painter.fillPath(shape, gradient);
        painter.setPen(QPen(theme.stroke, 1));
        painter.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so the path is moved in by half a pixel to keep the
        // whole line inside the widget. The radius drops from 19 to 18.5 to stay concentric with
        // the fill.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18.5, 18.5);
    }
    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QWidget::event(event);
    }
};

// The status line's dot, in a palette colour the page picks.
class MarkerDot : public QWidget {
public:
    explicit MarkerDot(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(7, 7);
        setProperty(kDecorationProperty, true);
    }
    void setColor(OverviewPresentation::Color color) {
        // Compares which palette member is chosen, not the colour it holds. A theme change leaves
        // the member the same, and event() handles that repaint.
        if (color == m_color) return;
        m_color = color;
        update();
    }
    OverviewPresentation::Color color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Applies the stored member pointer to the current palette. The temporary palette lives
        // until the end of this statement, long enough for the brush to take the colour.
        painter.setBrush(ThemeContext::palette(this).*m_color);
        painter.drawEllipse(QRectF(rect()));
    }
    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QWidget::event(event);
    }

private:
    OverviewPresentation::Color m_color = &ThemePalette::muted;
};

// The metrics' background: raised, radius 10.
class MetricsStrip : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TessivCard::paint(painter, QRectF(rect()), 10, ThemeContext::palette(this).raised, std::nullopt);
    }
};

// A 1 by 29 rule between metrics.
class MetricDivider : public QWidget {
public:
    explicit MetricDivider(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(1, 29);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeContext::palette(this).stroke); }
};

// refresh() runs on every connected model signal, traffic rates included, so most labels get the
// text they already have. Skipping those writes avoids needless label updates.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

// Works in a fixed order: buildPanel() and the lines after it create the slots, buildCurrentNode()
// and buildQuickNodes() fill them, and chainStops() needs the buttons from all of these. refresh()
// comes last because it writes to nearly every widget made before it. Labels are created empty and
// get their first text there.
OverviewScreen::OverviewScreen(ConnectionModel& model, bool isDemo, bool signedIn, std::function<void()> connect,
                               std::function<void()> openServers, HomeTiming timing, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_isDemo(isDemo),
      m_signedIn(signedIn),
      m_connect(std::move(connect)),
      m_openServers(std::move(openServers)),
      m_timing(std::move(timing)) {
    installAccessibleControls();
    // Set before assistive technologies first read the page: the window hides
    // it from them while its loading veil covers it.
    setProperty(kConcealedProperty, false);
    installNodeWidgets();

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 1);
    column->setSpacing(16);
    // The builders create their widgets without a parent; adding them to a layout installed on a
    // widget hands them to that widget.
    column->addWidget(buildPanel());

    m_quickNodesSlot = new QWidget;
    m_quickNodesSlot->setObjectName(QStringLiteral("quickNodesSlot"));
    // Stays hidden until refresh() finds that the model has servers.
    m_quickNodesSlot->hide();
    column->addWidget(m_quickNodesSlot);

    m_settingsRow = new QWidget;
    m_settingsRow->setObjectName(QStringLiteral("settingsRow"));
    // The row picks its arrangement from the width it gets; it never asks
    // for the wide one's width itself.
    m_settingsRow->setMinimumWidth(1);
    // As high as its arrangement needs, no more.
    m_settingsRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The row is a plain QWidget, so its resizes are watched from here through eventFilter().
    m_settingsRow->installEventFilter(this);
    m_settingsLayout = new QBoxLayout(QBoxLayout::TopToBottom, m_settingsRow);
    m_settingsLayout->setContentsMargins(0, 0, 0, 0);
    m_settingsLayout->setSpacing(16);
    // The stretch of 1 against 0 gives the mode card the spare width once the cards stand side by
    // side.
    m_settingsLayout->addWidget(buildModeCard(), 1, Qt::AlignTop);
    m_settingsLayout->addWidget(buildNetworkCard(), 0, Qt::AlignTop);
    column->addWidget(m_settingsRow);
    column->addStretch();

    auto* scroll = makeScrollArea(content, this);
    // Hides only the bar; the page can still be scrolled with the wheel or trackpad.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    buildCurrentNode();
    buildQuickNodes();
    chainStops();
    // Command-2 of the home page; a disabled page or a sheet over the window
    // keeps it from firing.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_2), this);
    // With window context the shortcut works wherever the focus is in the window, not just inside
    // this page. Qt maps Qt::CTRL to the Command key on macOS.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] {
        if (isEnabled() && isVisible() && m_openServers) m_openServers();
    });

    // The loop deduces one type for the whole list, so the signals must share one signature. Since
    // refresh() reads everything again, it does not matter which of them fired.
    for (auto signal : {&ConnectionModel::connectionChanged, &ConnectionModel::selectedServerChanged,
                        &ConnectionModel::serversChanged, &ConnectionModel::routeModeChanged,
                        &ConnectionModel::isUpdatingChanged, &ConnectionModel::networkRatesChanged,
                        &ConnectionModel::latencyResultsChanged})
        QObject::connect(&m_model, signal, this, &OverviewScreen::refresh);
    refresh();
}

QWidget* OverviewScreen::buildPanel() {
    auto* panel = new ConnectionPanel;
    panel->setObjectName(QStringLiteral("connectionPanel"));
    panel->setMinimumHeight(260);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(26, 21, 26, 21);
    row->setSpacing(24);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* markerRow = new QHBoxLayout;
    markerRow->setSpacing(7);
    m_markerDot = new MarkerDot;
    m_markerDot->setObjectName(QStringLiteral("markerDot"));
    m_marker = new ThemedLabel(QString(), &ThemePalette::accent);
    m_marker->setObjectName(QStringLiteral("marker"));
    m_marker->setFont(systemFont(12, QFont::DemiBold));
    markerRow->addWidget(m_markerDot, 0, Qt::AlignVCenter);
    markerRow->addWidget(m_marker, 1, Qt::AlignVCenter);
    texts->addLayout(markerRow);

    texts->addSpacing(10);
    m_headline = new HeadlineLabel;
    m_headline->setObjectName(QStringLiteral("headline"));
    texts->addWidget(m_headline);

    texts->addSpacing(5);
    m_detail = new ClampedLabel(QString(), &ThemePalette::secondary, 2);
    m_detail->setObjectName(QStringLiteral("detail"));
    m_detail->setFont(systemFont(13, QFont::Normal));
    texts->addWidget(m_detail);
    // Shares the place under the headline with m_detail. refresh() shows one of the two at most,
    // so the clock starts hidden.
    m_connectionClock = new ConnectionClock(m_timing, &ThemePalette::secondary, 13, QFont::Normal, 1.0);
    m_connectionClock->setObjectName(QStringLiteral("connectionClock"));
    m_connectionClock->hide();
    texts->addWidget(m_connectionClock);

    texts->addSpacing(16);
    m_currentNodeSlot = new QWidget;
    m_currentNodeSlot->setObjectName(QStringLiteral("currentNodeSlot"));
    texts->addWidget(m_currentNodeSlot);
    texts->addStretch();
    row->addLayout(texts, 1);

    m_power = new PowerButton;
    m_power->setObjectName(QStringLiteral("powerButton"));
    // The same callback runs in every state in which the button can be pressed. The label changes
    // between signing in, connecting, cancelling and so on, but the choice of what to do belongs
    // to the callback. An empty std::function would throw when called, hence the check.
    connect(m_power, &QAbstractButton::clicked, this, [this] {
        if (m_connect) m_connect();
    });
    row->addWidget(m_power, 0, Qt::AlignVCenter);
    return panel;
}

namespace {

// A settings card: radius 18, padding 16, a heading at 15 and then its content.
std::pair<TessivCard*, QVBoxLayout*> settingsCard(const QString& name, ThemedLabel*& title) {
    auto* card = new TessivCard(18);
    card->setObjectName(name);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    title = headingLabel(QString(), 15);
    column->addWidget(title);
    return {card, column};
}

}  // namespace

QWidget* OverviewScreen::buildModeCard() {
    const auto [card, column] = settingsCard(QStringLiteral("modeCard"), m_modeTitle);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The buttons are stored in the order of allRouteModes, the order routeModeChoices() returns
    // too. refresh() pairs the two lists by index and would mislabel the buttons if the orders
    // differed.
    for (const RouteMode mode : allRouteModes) {
        auto* button = new RouteModeButton;
        button->setObjectName(QStringLiteral("mode-") + coreModeName(mode));
        // Captures the mode by value, as the loop variable is gone by the time of a press. The
        // handler changes only the model; the selected mark is set by the refresh that follows
        // routeModeChanged.
        connect(button, &QAbstractButton::clicked, this, [this, mode] { m_model.changeMode(mode); });
        m_modeButtons << button;
        buttons->addWidget(button, 1);
    }
    chooseOneOfMany({m_modeButtons.begin(), m_modeButtons.end()});
    column->addLayout(buttons);
    m_modeCard = card;
    return card;
}

QWidget* OverviewScreen::buildNetworkCard() {
    const auto [card, column] = settingsCard(QStringLiteral("networkCard"), m_networkTitle);

    auto* strip = new MetricsStrip;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Values at 19 may shrink to 0.7, titles at 11 to 0.8.
    m_upload = new ShrinkingLabel(&ThemePalette::text, 19, QFont::DemiBold, 0.7);
    m_upload->setObjectName(QStringLiteral("uploadRate"));
    m_download = new ShrinkingLabel(&ThemePalette::text, 19, QFont::DemiBold, 0.7);
    m_download->setObjectName(QStringLiteral("downloadRate"));
    m_sessionClock = new ConnectionClock(m_timing, &ThemePalette::text, 19, QFont::DemiBold, 0.7);
    m_sessionClock->setObjectName(QStringLiteral("sessionClock"));
    // This order of upload, download and session is a contract with refreshNetwork(), whose titles
    // and spoken texts are matched to the cells by index.
    const QList<ShrinkingLabel*> values{m_upload, m_download, m_sessionClock};
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Dividers go before every cell but the first, so three cells get two. In the 322 wide
        // card, margins of 16 leave 290 for the strip and the dividers take 2. Each cell gets 96,
        // of which its own margins leave 76 for text.
        if (i > 0) row->addWidget(new MetricDivider, 0, Qt::AlignVCenter);
        auto* cell = new QWidget;
        cell->setMinimumHeight(58);
        // Equal shares of the width, whatever the texts ask for.
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        cell->setProperty(kGroupProperty, true);
        auto* cellColumn = new QVBoxLayout(cell);
        cellColumn->setContentsMargins(10, 0, 10, 0);
        cellColumn->setSpacing(4);
        auto* title = new ShrinkingLabel(&ThemePalette::secondary, 11, QFont::Normal, 0.8);
        // Equal stretches above and below centre the title and value as a pair within the cell's
        // height.
        cellColumn->addStretch();
        cellColumn->addWidget(title);
        cellColumn->addWidget(values[i]);
        cellColumn->addStretch();
        m_metricTitles << title;
        m_metricCells << cell;
        row->addWidget(cell, 1);
    }
    column->addWidget(strip);
    m_networkCard = card;
    return card;
}

// Fills the slot that buildPanel() made, so it must run after it.
void OverviewScreen::buildCurrentNode() {
    auto* layout = new QVBoxLayout(m_currentNodeSlot);
    layout->setContentsMargins(0, 0, 0, 0);
    m_currentNode = new CurrentNodeCard;
    m_currentNode->setObjectName(QStringLiteral("currentNode"));
    // Never disabled: the node list opens in every state.
    connect(m_currentNode, &QAbstractButton::clicked, this, [this] {
        if (m_openServers) m_openServers();
    });
    layout->addWidget(m_currentNode);
}


void OverviewScreen::buildQuickNodes() {
    auto* slotLayout = new QVBoxLayout(m_quickNodesSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    auto* card = new TessivCard(18);
    card->setObjectName(QStringLiteral("quickNodesCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(11);
    auto* heading = new QHBoxLayout;
    m_quickTitle = headingLabel(QString(), 15);
    m_quickTitle->setObjectName(QStringLiteral("quickTitle"));
    heading->addWidget(m_quickTitle);
    heading->addStretch();
    // "All Nodes" with its arrow, in the accent at 11.
    m_allNodes = new TextLinkButton(QString(), QStringLiteral("arrow.right"),
                                    {.symbolSize = 11, .gap = 4, .verticalPadding = 2,
                                     .side = TextLinkButton::SymbolSide::trailing});
    m_allNodes->setFont(systemFont(11, QFont::DemiBold));
    m_allNodes->setObjectName(QStringLiteral("allNodes"));
    connect(m_allNodes, &QAbstractButton::clicked, this, [this] {
        if (m_openServers) m_openServers();
    });
    heading->addWidget(m_allNodes);
    column->addLayout(heading);

    // The notice and m_quickRow sit in the same column, and refreshNodes() shows exactly one of
    // them.
    m_noQuickNodes = new ThemedLabel(QString(), &ThemePalette::muted);
    m_noQuickNodes->setObjectName(QStringLiteral("noQuickNodes"));
    m_noQuickNodes->setFont(systemFont(12, QFont::Normal));
    m_noQuickNodes->setMinimumHeight(43);
    m_noQuickNodes->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(m_noQuickNodes);
    m_quickRow = new QWidget;
    auto* row = new QHBoxLayout(m_quickRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    column->addWidget(m_quickRow);
    slotLayout->addWidget(card);
}

// Brings the current node card and the quick-switch card up to date. Quick buttons are reused by
// position, not by node: going from three nodes to two deletes the last button, going from two to
// four appends two, and then each button is given the node at its index.
void OverviewScreen::refreshNodes() {
    const QLocale language = locale();
    const auto& selected = m_model.selectedServer();
    m_currentNode->setNode(selected, ServersPresentation::resultOf(selected, m_model.latencyResults()), language);

    setTextIfChanged(m_quickTitle, L(QStringLiteral("快速切换"), language));
    m_allNodes->setText(L(QStringLiteral("全部节点"), language));
    m_allNodes->setAccessibleName(m_allNodes->text());
    // The label's length differs between languages, so the heading's layout is told to ask for the
    // button's size again.
    m_allNodes->updateGeometry();
    const QList<VPNServer> quick = m_model.quickSwitchServers();
    setTextIfChanged(m_noQuickNodes, ServersPresentation::noQuickNodesText(language));
    m_noQuickNodes->setVisible(quick.isEmpty());
    m_quickRow->setVisible(!quick.isEmpty());
    // One button per node, kept while the same nodes stay listed.
    while (m_quickButtons.size() > quick.size()) delete m_quickButtons.takeLast();
    // Since a later refresh may give this button another node, the handler asks the button for its
    // node when pressed instead of capturing one here.
    while (m_quickButtons.size() < quick.size()) {
        auto* button = new QuickNodeButton;
        button->setObjectName(QStringLiteral("quickNode"));
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            // A copy: selecting republishes the node the button holds.
            const VPNServer server = button->server();
            // m_isDemo is read through `this` at the time of the press, so a change made by
            // setAccount() counts for existing buttons as well.
            m_model.select(server, m_isDemo);
        });
        m_quickRow->layout()->addWidget(button);
        m_quickButtons << button;
    }
    for (qsizetype i = 0; i < quick.size(); ++i) {
        // The selection may be empty, so it is tested before its id is compared; with none
        // selected, no button is marked.
        m_quickButtons[i]->setNode(quick[i], selected && selected->id == quick[i].id, language);
        m_quickButtons[i]->setEnabled(m_model.canChangeSelection());
    }
    // One pass either removes buttons or adds them, never both, so an unchanged count means the
    // same widgets are still there and the tab order holds.
    if (m_chainedQuickButtons != m_quickButtons.size()) chainStops();
}

void OverviewScreen::chainStops() {
    // Tab reads the page top to bottom: the panel's power button and
    // current node, the quick-switch card, then the route modes below;
    // the quick buttons come and go with the nodes.
    QList<QWidget*> stops{m_power, m_currentNode, m_allNodes};
    for (QuickNodeButton* button : std::as_const(m_quickButtons)) stops << button;
    for (RouteModeButton* button : std::as_const(m_modeButtons)) stops << button;
    chainTabStops(stops);
    // Remembers how many quick buttons this chain covers; refreshNodes() compares against it to
    // see when the chain must be rebuilt.
    m_chainedQuickButtons = m_quickButtons.size();
}

// Stores both flags before the single refresh, so the page never shows a mix of the old and the
// new account state.
void OverviewScreen::setAccount(bool isDemo, bool signedIn) {
    if (isDemo == m_isDemo && signedIn == m_signedIn) return;
    m_isDemo = isDemo;
    m_signedIn = signedIn;
    refresh();
}

// Takes a fresh snapshot of the model and the two flags. The values fill OverviewInputs by
// position, and four of its members are bools, so a swapped pair would compile without complaint;
// keep to the order of the struct. Without a system proxy object, hasHelper is false.
OverviewPresentation OverviewScreen::presentation() const {
    return OverviewPresentation({m_model.connection(), m_isDemo, m_signedIn, m_model.selectedServer().has_value(),
                                 m_model.systemProxy() && m_model.systemProxy()->hasHelper()});
}

// Rewrites the whole page from the model's current state. It is safe to repeat, as it depends on
// no earlier refresh, and it serves model signals, account changes and language changes alike.
void OverviewScreen::refresh() {
    const QLocale language = locale();
    const OverviewPresentation shown = presentation();

    // MarkerDot is local to this source file, so the member is held under a more general type. The
    // cast holds because buildPanel() stores nothing else there.
    static_cast<MarkerDot*>(m_markerDot)->setColor(shown.markerColor());
    setTextIfChanged(m_marker, shown.marker(language));
    m_headline->setHeadline(shown.headline(language));

    const Detail detail = shown.detail(language);
    const bool clock = detail.kind == Detail::Kind::clock;
    // The start time is taken only when the detail asks for a clock, which means connected outside
    // demo mode. In other cases the clock is given no start time and no prefix, as well as being
    // hidden.
    if (clock) m_connectionClock->run(m_model.connection().since(), detail.text);
    else m_connectionClock->run(std::nullopt, QString());
    m_connectionClock->setVisible(clock);
    m_detail->setText(detail.kind == Detail::Kind::text ? detail.text : QString());
    // Kind none, used while connecting or disconnecting, hides both this label and the clock.
    m_detail->setVisible(detail.kind == Detail::Kind::text);

    m_power->setPresentation(shown, shown.action(language));

    refreshNodes();
    // Depends on the full server list, not the quick one: with servers but no quick nodes the card
    // stays and shows its notice.
    m_quickNodesSlot->setVisible(!m_model.servers().isEmpty() && m_quickNodesSlot->layout() != nullptr);

    setTextIfChanged(m_modeTitle, L(QStringLiteral("连接模式"), language));
    const auto choices = routeModeChoices(m_model.routeMode(), m_model.canChangeSelection(), language);
    // Bounded by both lists, so a difference in length cannot index past either one.
    for (qsizetype i = 0; i < choices.size() && i < m_modeButtons.size(); ++i) m_modeButtons[i]->setChoice(choices[i]);

    refreshNetwork(shown);
}

// Takes the snapshot made by refresh() instead of building another, so the panel and this card
// describe the same state.
void OverviewScreen::refreshNetwork(const OverviewPresentation& shown) {
    const QLocale language = locale();
    setTextIfChanged(m_networkTitle, localized(QStringLiteral("实时网络"), QStringLiteral("Live Network"), language));
    const QStringList titles{localized(QStringLiteral("实时上传"), QStringLiteral("Upload"), language),
                             localized(QStringLiteral("实时下载"), QStringLiteral("Download"), language),
                             shown.sessionTitle(language)};
    // Rates read as zero when they are not to be shown and also when the model has none yet. A
    // connected demo therefore shows zero traffic beside a running session clock.
    const auto rates = shown.showsRates() ? m_model.networkRates() : std::nullopt;
    const qint64 up = rates ? rates->uploadBytesPerSecond : 0;
    const qint64 down = rates ? rates->downloadBytesPerSecond : 0;
    m_upload->setShownText(LiveNetworkFormat::rate(up, language));
    m_download->setShownText(LiveNetworkFormat::rate(down, language));
    const bool connected = shown.state() == ConnectionState::Kind::connected;
    // Unlike the panel's clock, this one runs in demo mode too, under the title sessionTitle()
    // picks for it.
    m_sessionClock->run(connected ? std::optional(m_model.connection().since()) : std::nullopt, QString());

    const QStringList spoken{LiveNetworkFormat::spokenRate(up, language), LiveNetworkFormat::spokenRate(down, language),
                             QString()};
    m_upload->setAccessibleName(spoken[0]);
    m_download->setAccessibleName(spoken[1]);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        m_metricTitles[i]->setShownText(titles[i]);
        // One element: the title, then what the value reads as.
        m_metricCells[i]->setAccessibleName(titles[i] + u' ' + (spoken[i].isEmpty() ? m_sessionClock->text() : spoken[i]));
    }
}

// Switches the two cards between stacked and side by side. The limit is 365 + 16 + 322 = 703, so a
// row 702 wide stacks them and one 703 wide sets them next to each other.
void OverviewScreen::arrangeSettings(int width) {
    const bool wide = OverviewPresentation::wideSettings(width);
    // Resizes come in quick succession while the window is dragged, so nothing is touched unless
    // the arrangement changes. Both the flag and the layout's real direction must already match.
    if (wide == m_wide && m_settingsLayout->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_wide = wide;
    m_settingsLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side, the network card is held at exactly 322 and the mode card takes the rest: 462
    // in a row 800 wide. The row's own minimum of 1 overrides these widths, so it can still shrink
    // back to the stacked form.
    m_modeCard->setMinimumWidth(wide ? 365 : 0);
    m_networkCard->setMinimumWidth(wide ? 322 : 0);
    // Stacking must lift the maximum again, or the network card would stay 322 wide in a wider
    // column.
    m_networkCard->setMaximumWidth(wide ? 322 : QWIDGETSIZE_MAX);
    // Side by side, each card keeps its own height at the top of the row; stacked, an empty
    // alignment lets it fill its cell.
    m_settingsLayout->setAlignment(m_modeCard, wide ? Qt::AlignTop : Qt::Alignment());
    m_settingsLayout->setAlignment(m_networkCard, wide ? Qt::AlignTop : Qt::Alignment());
    // The row's height is fixed to its size hint, which differs between the two arrangements, so
    // the page's layout has to ask for it again.
    m_settingsRow->updateGeometry();
}

bool OverviewScreen::event(QEvent* event) {
    // The page's texts are chosen during a refresh with locale(), so one refresh is enough to
    // change the language.
    if (event->type() == QEvent::LocaleChange) refresh();
    return QWidget::event(event);
}

bool OverviewScreen::eventFilter(QObject* watched, QEvent* event) {
    // Decided on every resize, so before the row is first painted.
    if (watched == m_settingsRow && event->type() == QEvent::Resize) arrangeSettings(m_settingsRow->width());
    // The resize is only observed: passing it to the base filter lets the row handle it as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessiv
