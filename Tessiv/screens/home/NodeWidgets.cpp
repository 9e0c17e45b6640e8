/*
 * Draws the widgets that present a network node: its name cut to fit, its flag on a tile, a status
 * badge, and two buttons that combine them. A button's setNode hands the server to its child
 * widgets, which compare it with what they hold and refresh themselves on a change. The flag goes
 * from the server through NodeFlag to a painter that picks a globe, a drawn flag or an emoji.
 * Several looks are static paint functions, which the widgets call from their own paint events
 * with the current palette. Accessibility for the buttons comes from a factory that has to be
 * installed first.
 */
#include "screens/home/NodeWidgets.h"

#include "screens/home/NodeFlag.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"

#include <QAccessibleWidget>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace tessiv {

using namespace Qt::Literals::StringLiterals;

namespace {

// The TW flag's colours, in sRGB.
QColor flagRed() { return QColor::fromRgbF(0.89f, 0.035f, 0.08f); }
QColor flagBlue() { return QColor::fromRgbF(0.0f, 0.045f, 0.53f); }

// A button that reports whether it is the selected one of its group.
class SelectableButtonAccessible final : public QAccessibleWidget {
public:
    explicit SelectableButtonAccessible(NodeButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    // Read from the button on each query, so no copy of the selection has to be kept in step.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<NodeButton*>(widget())->isMarkedSelected();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        // Name and description come straight from what setNode stored on the button.
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Description) return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
    // The button is presented as a single item. Its accessible name carries the node's text, so
    // listing the labels as children would have it read twice.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {pressAction()}; }
    // Pressing through an assistive tool takes the same path as a click; other actions are
    // ignored.
    void doAction(const QString& action) override {
        if (action == pressAction()) static_cast<NodeButton*>(widget())->click();
    }
};

// Returning null for other objects lets Qt go on to the factories installed before this one.
QAccessibleInterface* nodeAccessibles(const QString&, QObject* object) {
    if (auto* button = qobject_cast<NodeButton*>(object)) return new SelectableButtonAccessible(button);
    return nullptr;
}

}  // namespace

void installNodeWidgets() {
    // The static initialiser makes repeated calls harmless: the factory is registered once per
    // process.
    static const bool installed = [] {
        installAccessibleControls();
        // Qt asks the factory added last first, so installing this one after the general controls
        // gives it precedence for node buttons.
        QAccessible::installFactory(nodeAccessibles);
        return true;
    }();
    Q_UNUSED(installed);
}

// Replaces line breaks, tabs and other control characters one for one with spaces, so the length
// stays the same and "Tokyo\r\n1" ends up with two spaces.
QString oneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return line;
}

// ElidedLabel

ElidedLabel::ElidedLabel(PaletteColor color, int pixelSize, QFont::Weight weight, QWidget* parent)
    : ThemedLabel(QString(), color, parent) {
    setFont(systemFont(pixelSize, weight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWordWrap(false);
}

// Keeps the full text apart from the visible one: the accessible name gets the whole line, the
// label the part that fits. Setting the label's text directly would be undone at the next resize.
void ElidedLabel::setFullText(const QString& text) {
    const QString line = oneLine(text);
    if (line == m_fullText) return;
    m_fullText = line;
    setAccessibleName(line);
    // Cuts for the present width first; the size hint depends on the new text, so the layout is
    // then told to ask again.
    elide();
    updateGeometry();
}

// Measured from the full text and not from the cut one, otherwise a label that was once narrow
// would keep asking for its narrow width.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // A long name asks for a short one's width; the rest is cut.
    constexpr int kLongest = 320;
    return {std::min(metrics.horizontalAdvance(m_fullText.left(80)) + 1, kLongest), metrics.height()};
}

// A minimum width of zero lets a layout squeeze the label as far as it must; the text is then cut
// to match.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    ThemedLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // Measure at most a few screens of text: the rest is never shown.
    const QString shown = fontMetrics().elidedText(m_fullText.left(1000), Qt::ElideRight, std::max(width(), 1));
    // Setting a label's text asks for a new layout, so doing it only on a change keeps a resize
    // from setting off needless further passes.
    if (shown != text()) setText(shown);
}

// NodeFlagIcon

NodeFlagIcon::NodeFlagIcon(std::optional<QString> flag, qreal size, QWidget* parent)
    : QWidget(parent), m_flag(std::move(flag)), m_size(size) {
    setProperty(kDecorationProperty, true);
    // Presses and hovering go through to the widget behind.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

NodeFlagIcon::Shown NodeFlagIcon::shown(const std::optional<QString>& flag) {
    if (!flag) return Shown::globe;
    // The dereference holds because a two-letter code yields a flag. The result is compared as
    // emoji text, so what matters is the flag and not where it came from.
    static const QString taiwan = *NodeFlag::flag(u"TW"_s);
    return *flag == taiwan ? Shown::drawnTaiwan : Shown::emoji;
}

QFont NodeFlagIcon::emojiFont(qreal size) {
    QFont font;
    font.setFamilies({u"Noto Color Emoji"_s});
    // At least one pixel, because a font cannot have size zero. In the 37-pixel glyph the icon
    // size is 0.72 * 37 = 26.64, which rounds to 27.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Builds the flag in layers, each covering part of the one before, so the order of the fills
// matters. The painter's state is saved and restored because the origin, clip and pen change.
void NodeFlagIcon::paintTaiwanFlag(QPainter& painter, const QRectF& frame, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the frame's corner, so the shapes below can count from zero.
    painter.translate(frame.topLeft());
    const qreal w = frame.width();
    const qreal h = frame.height();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
    // The clip rounds the corners of every layer at once.
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);

    const auto fill = [&painter](const QPainterPath& path, const QColor& color) {
        QPainterPath shape = path;
        shape.setFillRule(Qt::WindingFill);
        painter.fillPath(shape, color);
    };
    QPainterPath whole;
    whole.addRect(QRectF(0, 0, w, h));
    fill(whole, flagRed());
    QPainterPath canton;
    canton.addRect(QRectF(0, 0, w / 2, h / 2));
    fill(canton, flagBlue());

    // The canton is the top left quarter, so its centre lies at a quarter of the width and height.
    const QPointF c(w / 4, h / 4);
    // An eighth of the canton's width is a sixteenth of the flag's: a flag 80 wide gets a sun of
    // radius 5 and rays reaching out to 10.
    const qreal r = (w / 2) * 0.125;
    QPainterPath star;
    // The 24 corners are 15 degrees apart and alternate between the outer and the inner radius,
    // which makes twelve rays.
    for (int i = 0; i < 24; ++i) {
        const qreal angle = i * std::numbers::pi / 12;
        const qreal distance = i % 2 == 0 ? 2 * r : r;
        const QPointF vertex(c.x() + distance * std::cos(angle), c.y() + distance * std::sin(angle));
        if (i == 0) star.moveTo(vertex);
        else star.lineTo(vertex);
    }
    star.closeSubpath();
    fill(star, Qt::white);
    // Slightly larger than the sun, this blue disc hides the bases of the rays and leaves a thin
    // blue gap once the white disc is drawn on top.
    QPainterPath ring;
    ring.addEllipse(c, 1.13 * r, 1.13 * r);
    fill(ring, flagBlue());
    QPainterPath sun;
    sun.addEllipse(c, r, r);
    fill(sun, Qt::white);
    painter.restore();
}

// Centres the chosen picture on the given point. The three kinds are scaled differently from the
// same size; for 100 the globe is 75 square and the drawn flag 113 by 75.
void NodeFlagIcon::paint(QPainter& painter, const QPointF& centre, const std::optional<QString>& flag, qreal size,
                         const ThemePalette& theme) {
    switch (shown(flag)) {
    case Shown::globe: {
        const qreal side = 0.75 * size;
        SymbolIcon::paint(painter, u"globe"_s, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                          theme.secondary);
        return;
    }
    case Shown::drawnTaiwan: {
        const QSizeF frame(1.13 * size, 0.75 * size);
        paintTaiwanFlag(painter,
                        QRectF(QPointF(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2), frame),
                        0.08 * size);
        return;
    }
    case Shown::emoji: {
        painter.save();
        painter.setFont(emojiFont(size));
        painter.setPen(theme.text);
        // Twice the size each way, so a glyph wider than its font size has room around the centre.
        const QRectF box(centre.x() - size, centre.y() - size, 2 * size, 2 * size);
        // The dereference rests on shown, which answers emoji only when a flag is present.
        painter.drawText(box, Qt::AlignCenter, *flag);
        painter.restore();
        return;
    }
    }
}

void NodeFlagIcon::setFlag(std::optional<QString> flag) {
    if (flag == m_flag) return;
    m_flag = std::move(flag);
    update();
}

// Wide enough for the drawn flag, whose width is 1.13 of the size.
QSize NodeFlagIcon::sizeHint() const { return QSize(int(std::ceil(1.13 * m_size)), int(std::ceil(m_size))); }

void NodeFlagIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(rect()).center(), m_flag, m_size, ThemeContext::palette(this));
}

// ServerGlyph

ServerGlyph::ServerGlyph(qreal size, QWidget* parent) : QWidget(parent), m_size(size) {
    setFixedSize(int(size), int(size));
    setProperty(kDecorationProperty, true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Takes its measures from the square's width, so it works at any size and without a widget. The
// server's city serves as the name to search; with no server the icon becomes the globe.
void ServerGlyph::paint(QPainter& painter, const QRectF& square, const std::optional<VPNServer>& server,
                        const ThemePalette& theme) {
    const qreal size = square.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(square, 0.24 * size, 0.24 * size);
    painter.fillPath(tile, withOpacity(theme.mint, 0.68));
    const auto flag = server ? NodeFlag::emoji(server->city, server->tags, server->code) : std::nullopt;
    NodeFlagIcon::paint(painter, square.center(), flag, 0.72 * size, theme);
    painter.restore();
}

// Setting an equal server again costs no repaint and no new flag search.
void ServerGlyph::setServer(std::optional<VPNServer> server) {
    if (server == m_server) return;
    m_server = std::move(server);
    m_flag = m_server ? NodeFlag::emoji(m_server->city, m_server->tags, m_server->code) : std::nullopt;
    update();
}

void ServerGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(0, 0, m_size, m_size), m_server, ThemeContext::palette(this));
}

// Colours are looked up while painting, so a palette change needs nothing but a repaint.
bool ServerGlyph::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

// NodeStatusBadge

NodeStatusBadge::NodeStatusBadge(int pixelSize, QFont::Weight weight, int horizontalPadding, int verticalPadding,
                                 QWidget* parent)
    : QWidget(parent),
      m_font(systemFont(pixelSize, weight)),
      m_horizontalPadding(horizontalPadding),
      m_verticalPadding(verticalPadding) {
    // Fixed in both directions, so the badge keeps to the measured size and the layout gives spare
    // room to its neighbours.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Padding is added on both sides: with 7 and 5 the badge is 14 wider and 10 taller than its text.
// Use the same font here and in paint, or the text will not fit the capsule.
QSize NodeStatusBadge::measure(const QString& text, const QFont& font, int horizontalPadding, int verticalPadding) {
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void NodeStatusBadge::paint(QPainter& painter, const QRectF& bounds, const QString& text, const QFont& font,
                            const ServersPresentation::Status& status, const ThemePalette& theme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as radius turns the short sides into half circles.
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The status names palette entries through member pointers and holds no colours, so the same
    // status follows whichever theme is passed in.
    painter.fillPath(capsule, withOpacity(theme.*status.background, status.backgroundOpacity));
    painter.setFont(font);
    painter.setPen(theme.*status.foreground);
    painter.drawText(bounds, Qt::AlignCenter, text);
    painter.restore();
}

void NodeStatusBadge::setStatus(const ServersPresentation::Status& status) {
    if (status == m_status) return;
    // Stored before the name is set, because shownText reads it. The width depends on the wording,
    // hence the geometry update besides the repaint.
    m_status = status;
    setAccessibleName(shownText());
    updateGeometry();
    update();
}

// Translated at each call with the widget's locale, so there is no stored translation to go stale.
QString NodeStatusBadge::shownText() const { return L(m_status.title, locale()); }

QSize NodeStatusBadge::sizeHint() const {
    return measure(shownText(), m_font, m_horizontalPadding, m_verticalPadding);
}

void NodeStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), shownText(), m_font, m_status, ThemeContext::palette(this));
}

bool NodeStatusBadge::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    // The accessible name was stored in the old language and the new wording may have another
    // width, so both are renewed here.
    if (event->type() == QEvent::LocaleChange) {
        setAccessibleName(shownText());
        updateGeometry();
    }
    return QWidget::event(event);
}

CurrentNodeStatusBadge::CurrentNodeStatusBadge(QWidget* parent) : NodeStatusBadge(10, QFont::DemiBold, 7, 5, parent) {}

// Expresses the two states as latency results, so wording and colours come from rowStatus and are
// not defined again here. The 0 is a placeholder for a node that answers, not a measured time.
void CurrentNodeStatusBadge::setOnline(bool isOnline) {
    setStatus(ServersPresentation::rowStatus(isOnline ? NodeLatencyResult::measured(0)
                                                      : NodeLatencyResult::unreachable()));
}

// NodeButton

NodeButton::NodeButton(QWidget* parent) : HoverButton(parent) { setCursor(Qt::PointingHandCursor); }

// This mark is separate from the button's own checked state, and a click does not change it. The
// accessible state reads it too.
void NodeButton::setMarkedSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

// Labels and icons laid out inside the button must not swallow clicks or hovering. The attribute
// covers a child's own children as well, so marking the direct ones is enough. Widgets are added
// in the subclass constructors, when this override is already in force.
void NodeButton::childEvent(QChildEvent* event) {
    // The cast rests on isWidgetType; layouts also arrive here as children and are left alone.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    HoverButton::childEvent(event);
}

namespace {

// A system symbol in a palette colour, hidden from assistive technologies.
class SymbolMark : public QWidget {
public:
    SymbolMark(QString symbol, int size, PaletteColor color, QWidget* parent = nullptr)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(color) {
        setFixedSize(size, size);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is a palette member looked up at paint time, so the mark holds no colour of
        // its own.
        SymbolIcon::paint(painter, m_symbol, QRectF(rect()), ThemeContext::palette(this).*m_color);
    }

private:
    QString m_symbol;
    PaletteColor m_color;
};

}  // namespace

// CurrentNodeCard

CurrentNodeCard::CurrentNodeCard(QWidget* parent) : NodeButton(parent) {
    setMaximumWidth(340);
    setMinimumHeight(59);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 0, 11, 0);
    row->setSpacing(10);
    // Created without a parent, like the widgets below; adding them to the layout makes the button
    // their parent and owner.
    m_glyph = new ServerGlyph(37);
    row->addWidget(m_glyph, 0, Qt::AlignVCenter);

    m_texts = new QWidget;
    auto* column = new QVBoxLayout(m_texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_name = new ElidedLabel(&ThemePalette::text, 14, QFont::Bold);
    m_name->setObjectName(u"currentNodeName"_s);
    m_subtitle = new ElidedLabel(&ThemePalette::muted, 11, QFont::Medium);
    m_subtitle->setObjectName(u"currentNodeSubtitle"_s);
    column->addWidget(m_name);
    column->addWidget(m_subtitle);
    // The stretch gives the texts the width left over by the glyph, badge and arrow, and the
    // labels cut themselves to it.
    row->addWidget(m_texts, 1, Qt::AlignVCenter);
    row->addSpacing(4);

    m_badge = new CurrentNodeStatusBadge;
    m_badge->setObjectName(u"currentNodeBadge"_s);
    // Hidden until setNode brings a status; a hidden widget takes no room in the row.
    m_badge->hide();
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    row->addWidget(new SymbolMark(u"chevron.right"_s, 10, &ThemePalette::accent), 0, Qt::AlignVCenter);
}

// Fills the children first and then composes the accessible name from them, so the subtitle and
// badge have to be set before it. With a status the name has three parts joined by commas, without
// one it has two.
void CurrentNodeCard::setNode(const std::optional<VPNServer>& server, const std::optional<NodeLatencyResult>& result,
                              const QLocale& locale) {
    m_glyph->setServer(server);
    const QString name = ServersPresentation::currentNodeName(server, locale);
    m_name->setFullText(name);
    m_subtitle->setFullText(ServersPresentation::currentNodeSubtitle(server, locale));
    m_texts->setToolTip(oneLine(name));
    const auto status = ServersPresentation::currentNodeStatus(result);
    // Without a status the badge keeps its previous one but is hidden, and the accessible name
    // leaves it out.
    if (status) m_badge->setStatus(*status);
    m_badge->setVisible(status.has_value());
    setAccessibleName(oneLine(name) + u", "_s + m_subtitle->fullText() +
                      (status ? u", "_s + m_badge->shownText() : QString()));
    setAccessibleDescription(ServersPresentation::currentNodeHint(locale));
}

// Gives the whole name even when the label shows it cut.
QString CurrentNodeCard::name() const { return m_name->fullText(); }
QString CurrentNodeCard::subtitle() const { return m_subtitle->fullText(); }

void CurrentNodeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ThemePalette theme = ThemeContext::palette(this);
    // Hovering raises the panel from 0.72 to full opacity.
    TessivCard::paint(painter, QRectF(rect()), 12, withOpacity(theme.panel, isHovering() ? 1.0 : 0.72), theme.stroke);
    // Drawn last and with the card's radius of 12, so the ring lies over the card's edge and
    // follows its corners.
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), 12);
}

// QuickNodeButton

QuickNodeButton::QuickNodeButton(QWidget* parent) : NodeButton(parent) {
    setMinimumHeight(43);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    m_glyph = new ServerGlyph(29);
    row->addWidget(m_glyph, 0, Qt::AlignVCenter);
    m_name = new ElidedLabel(&ThemePalette::text, 12, QFont::Medium);
    // The name's own width is ignored, so a long name cannot push the row wider; it takes what the
    // stretch leaves.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_name, 1, Qt::AlignVCenter);
    row->addSpacing(3);
    m_check = new SymbolMark(u"checkmark.circle.fill"_s, 13, &ThemePalette::signal);
    m_check->hide();
    row->addWidget(m_check, 0, Qt::AlignVCenter);
}

// Passes the node to the children and sets the selection in two places: the check mark for the
// eye, and the button's mark for the tile colour and the accessible state. The accessible name
// therefore carries just the node's name.
void QuickNodeButton::setNode(const VPNServer& server, bool selected, const QLocale& locale) {
    m_server = server;
    m_glyph->setServer(server);
    const QString name = L(server.city, locale);
    m_name->setFullText(name);
    m_check->setVisible(selected);
    setMarkedSelected(selected);
    setAccessibleName(oneLine(name));
    update();
}

QString QuickNodeButton::name() const { return m_name->fullText(); }

// Margin, glyph, spacing, 24 pixels of name, spacer and margin add up to 80. The figures repeat
// the constructor's by hand, so change them together.
QSize QuickNodeButton::minimumSizeHint() const { return {8 + 29 + 8 + 24 + 3 + 8, 43}; }
// The fixed parts, including the 13 pixels of the check mark, come to 69, and the name adds its
// wish of at most 320. Room for the mark is counted even while it is hidden, so selecting a node
// does not change the hint.
QSize QuickNodeButton::sizeHint() const { return {8 + 29 + 8 + m_name->sizeHint().width() + 3 + 13 + 8, 43}; }

void QuickNodeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Applies to the tile and the ring drawn here; the child widgets paint themselves and are not
    // affected.
    painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), false));
    const ThemePalette theme = ThemeContext::palette(this);
    TessivCard::paint(painter, QRectF(rect()), 9, isMarkedSelected() ? withOpacity(theme.mint, 0.55) : theme.raised,
                      theme.stroke);
    FocusRing::paintIfFocused(painter, *this, QRectF(rect()), 9);
}

}  // namespace tessiv
