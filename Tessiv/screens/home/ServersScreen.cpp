/*
 * Shows the connection model's nodes as a searchable list, or swaps in a card when there is
 * nothing to list. Model signals, typed search text, locale changes and the window's flags lead to
 * ServersScreen::refresh, which derives texts, enabling, rows, page and selection afresh from
 * current state. ServerListModel keeps indexes into the model's server list rather than copies,
 * and ServerListRow reads through it while painting, so rows must be recomputed when that list
 * changes. Choosing a row goes the other way, into ConnectionModel::select, and the mark moves
 * once the model signals back. ServersSheet wraps the screen in a dialog.
 */
#include "screens/home/ServersScreen.h"

#include "screens/home/NodeWidgets.h"

#include "connection/ConnectionModel.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ListKeys.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TextLinkButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>

#include <atomic>

namespace tessiv {

using namespace Qt::Literals::StringLiterals;

namespace {

// One counter for the whole process: several lists add to the same number. ServerListRow::paint
// raises it on entry, so a call that returns early is counted too.
std::atomic<int> rowPaints{0};

// A symbol on a mint tile, 52 by 52: the message cards' icon.
class IconTile : public QWidget {
public:
    IconTile(QString symbol, QWidget* parent = nullptr) : QWidget(parent), m_symbol(std::move(symbol)) {
        setFixedSize(52, 52);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ThemePalette theme = ThemeContext::palette(this);
        TessivCard::paint(painter, QRectF(rect()), 13, theme.mint, std::nullopt);
        // (52 - 21) / 2 = 15.5 centres the symbol on both axes, so the offset depends on the
        // tile's fixed size and the symbol's size.
        SymbolIcon::paint(painter, m_symbol, QRectF(15.5, 15.5, 21, 21), theme.accent);
    }

private:
    QString m_symbol;
};

// A plain area in a palette colour.
class Fill : public QWidget {
public:
    Fill(PaletteColor color, QWidget* parent = nullptr) : QWidget(parent), m_color(color) {}

protected:
    // The member holds which palette entry to use, not a colour. The entry is looked up at paint
    // time, so a theme change needs no more than a repaint.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeContext::palette(this).*m_color); }
    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QWidget::event(event);
    }

private:
    PaletteColor m_color;
};

// The list card: panel behind, clipped to radius 16, outlined.
class ListCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints the panel alone. Child widgets are drawn over their parent, so rounding the list's
    // corners and drawing the outline is left to ListCardBorder, which lies above the list.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const ThemePalette theme = ThemeContext::palette(this);
        TessivCard::paint(painter, QRectF(rect()), 16, theme.panel, std::nullopt);
    }
};

// An overlay the size of its parent card, drawn above the card's other children. It is outside the
// card's layout and follows the card's size through an event filter instead.
class ListCardBorder : public QWidget {
public:
    explicit ListCardBorder(QWidget* parent) : QWidget(parent) {
        // The overlay covers the whole list; without this attribute it would take the clicks and
        // hover moves meant for the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty(kDecorationProperty, true);
        parent->installEventFilter(this);
        resize(parent->size());
    }

protected:
    // Matches the parent's new size and goes back on top of its siblings. Returning false lets the
    // card still handle its own events.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            resize(parentWidget()->size());
            raise();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette theme = ThemeContext::palette(this);
        // Covers the list's square corners with the canvas outside the card's.
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), 16, 16);
        painter.fillPath(outside.subtracted(card), theme.canvas);
        painter.setPen(QPen(theme.stroke, 1));
        // A pen 1 wide is centred on its path, so an inset of 0.5 keeps the whole stroke inside
        // the widget. The radius shrinks by the same 0.5, from 16 to 15.5, to stay concentric with
        // the corner cut above.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 15.5, 15.5);
    }
};

// refresh runs on keystrokes and model signals, so labels whose text is already right are left
// alone.
void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

// ServerListModel

ServerListModel::ServerListModel(ConnectionModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {}

// The list is flat: a valid parent is itself a row and has no children.
int ServerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Looks up in two steps: with m_rows {4, 0, 2}, row 1 is servers()[0]. The row must be within
// rowCount(). The indexes hold for the server list they were computed from, so refresh has to run
// after that list changes and before rows are read again.
const VPNServer& ServerListModel::server(int row) const { return m_model.servers().at(m_rows.at(std::size_t(row))); }

// Results are keyed by server id, so they stay with their node when the order changes. An empty
// optional means that no result is stored for it.
std::optional<NodeLatencyResult> ServerListModel::result(int row) const {
    const auto& results = m_model.latencyResults();
    if (const auto entry = results.constFind(server(row).id); entry != results.constEnd()) return *entry;
    return std::nullopt;
}

// Compares ids rather than positions, so the mark follows the node through sorting and filtering.
// With nothing selected, this is false for any row.
bool ServerListModel::isSelected(int row) const {
    const auto& selected = m_model.selectedServer();
    return selected && selected->id == server(row).id;
}

QStringList ServerListModel::ids() const {
    QStringList ids;
    for (int row = 0; row < rowCount(); ++row) ids << server(row).id;
    return ids;
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole: return oneLine(L(server(row).city, m_locale));
    // Joins name, subtitle and status into one sentence: "A, B, C", or "A, C" when the subtitle is
    // empty, so no stray comma is read out. ServersScreen::updateVisibleRows uses this same text.
    case Qt::AccessibleTextRole: {
        QStringList parts{oneLine(L(server(row).city, m_locale))};
        const QString subtitle = ServersPresentation::rowSubtitle(server(row), m_locale);
        if (!subtitle.isEmpty()) parts << oneLine(subtitle);
        parts << L(ServersPresentation::rowStatus(result(row)).title, m_locale);
        return parts.join(u", "_s);
    }
    case IdRole: return server(row).id;
    case SelectedRole: return isSelected(row);
    // Tells the delegate to leave out the divider under the final row.
    case LastRole: return row == rowCount() - 1;
    default: return {};
    }
}

// Enabling is one state for the whole list, read live from the connection model. It reaches the
// delegate as State_Enabled, which dims the row and turns off its hover colour. Views learn of a
// change through the dataChanged that refresh emits.
Qt::ItemFlags ServerListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemNeverHasChildren | Qt::ItemIsSelectable;
    if (m_model.canChangeSelection()) flags |= Qt::ItemIsEnabled;
    return flags;
}

void ServerListModel::refresh(const QString& query, const ServersPresentation::FrozenOrder& orderDuringTest,
                              const QLocale& locale) {
    // The new order goes into a local first, so it can be compared with the current rows before
    // views are told anything.
    std::vector<qsizetype> rows =
        ServersPresentation::visibleIndexes(m_model.servers(), m_model.latencyResults(), query,
                                            m_model.isTestingLatency(), orderDuringTest, locale);
    // A reset makes views drop their current row and selection, so it is kept for real changes of
    // order or language. The locale is part of the test because data() builds its texts from
    // m_locale. Equal indexes can still stand for changed servers, which is why the signal covers
    // the full range.
    if (rows == m_rows && locale == m_locale) {
        // Same rows in the same order: only badges, marks or enabling changed.
        if (!m_rows.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    // The rows and locale change between the begin and end calls, so views do not read a
    // half-updated model.
    beginResetModel();
    m_rows = std::move(rows);
    m_locale = locale;
    endResetModel();
}

// ServerListRow

int ServerListRow::paintCount() { return rowPaints.load(); }
void ServerListRow::resetPaintCount() { rowPaints = 0; }

// Gives 64 + 1 = 65 for any row, the last included although its divider is not drawn. The constant
// height is what allows setUniformItemSizes in buildList. Width 0 leaves the width to the view.
QSize ServerListRow::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The row and the divider under it.
    return {0, kHeight + 1};
}

void ServerListRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    ++rowPaints;
    // The delegate needs ServerListModel's typed accessors, so it draws nothing for another model
    // class, such as a proxy placed in between.
    const auto* model = qobject_cast<const ServerListModel*>(index.model());
    if (!model) return;
    const int row = index.row();
    const VPNServer& server = model->server(row);
    const bool selected = model->isSelected(row);
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool hovering = enabled && (option.state & QStyle::State_MouseOver);
    const ThemePalette theme = ThemeContext::palette(option.widget);
    const QLocale locale = option.widget ? option.widget->locale() : QLocale();

    // The view draws its rows with one shared painter, so opacity, font and pen must be undone for
    // the next row. The early return above comes before this save, which keeps save and restore
    // paired.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Leaves the last pixel of the item's 65 for the divider. An item at top 65 fills 65 to 128,
    // and its divider is at rowRect.bottom() + 1 = 129.
    const QRect rowRect(option.rect.left(), option.rect.top(), option.rect.width(), kHeight);
    // Selection wins over hover, so the chosen row keeps its mint colour under the pointer.
    if (selected) painter->fillRect(rowRect, withOpacity(theme.mint, 0.68));
    else if (hovering) painter->fillRect(rowRect, theme.raised);
    if (!index.data(ServerListModel::LastRole).toBool())
        painter->fillRect(QRect(rowRect.left() + kPadding, rowRect.bottom() + 1, rowRect.width() - 2 * kPadding, 1),
                          theme.stroke);
    // Set after the background and divider, so a disabled row dims its contents while those two
    // keep full strength.
    if (!enabled) painter->setOpacity(TessivButtonStyle::kDisabledOpacity);

    // Columns are laid out from the right edge inwards; QRect::right() is left + width - 1, hence
    // the + 1. For a row 600 wide starting at 0: right is 582, the check starts at 562, the status
    // at 562 - 16 - 96 = 450, and the name spans 18 to 434. The header in buildList uses the same
    // constants, so both must change together.
    const int right = rowRect.right() + 1 - kPadding;
    const QRect check(right - kCheckWidth, rowRect.top(), kCheckWidth, kHeight);
    const QRect status(check.left() - kSpacing - kStatusWidth, rowRect.top(), kStatusWidth, kHeight);
    const QRect name(rowRect.left() + kPadding, rowRect.top(), status.left() - kSpacing - rowRect.left() - kPadding,
                     kHeight);

    const qreal middle = rowRect.top() + kHeight / 2.0;
    ServerGlyph::paint(*painter, QRectF(name.left(), middle - 19, 38, 38), server, theme);

    const QString title = oneLine(L(server.city, locale));
    const QString subtitle = oneLine(ServersPresentation::rowSubtitle(server, locale));
    const QFont titleFont = systemFont(15, QFont::DemiBold);
    const QFont subtitleFont = systemFont(12, QFont::Normal);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    // Text starts after the 38-wide glyph and a gap of 12. The width is clamped to 0 because a
    // very narrow row would otherwise make it negative.
    const int textLeft = name.left() + 38 + 12;
    const int textWidth = std::max(0, name.right() + 1 - textLeft);
    // Title and subtitle are centred as one block. With line heights of 18 and 15 the block is 18
    // + 4 + 15 = 37 high and starts 13.5 below the row's top; without a subtitle the title alone
    // is centred.
    const qreal block = titleMetrics.height() + (subtitle.isEmpty() ? 0 : 4 + subtitleMetrics.height());
    const qreal top = middle - block / 2;
    painter->setFont(titleFont);
    painter->setPen(theme.text);
    // Cutting to 1000 characters first bounds the work of measuring and eliding a very long name.
    painter->drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title.left(1000), Qt::ElideRight, textWidth));
    if (!subtitle.isEmpty()) {
        painter->setFont(subtitleFont);
        painter->setPen(theme.muted);
        painter->drawText(QRectF(textLeft, top + titleMetrics.height() + 4, textWidth, subtitleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          subtitleMetrics.elidedText(subtitle.left(1000), Qt::ElideRight, textWidth));
    }

    const auto badge = ServersPresentation::rowStatus(model->result(row));
    const QFont badgeFont = systemFont(12, QFont::Medium);
    const QString badgeText = L(badge.title, locale);
    const QSize badgeSize = NodeStatusBadge::measure(badgeText, badgeFont, 10, 5);
    // The badge is as wide as its text needs, up to the 96 of its column, and starts at the
    // column's left edge, in line with the status heading.
    NodeStatusBadge::paint(*painter,
                           QRectF(status.left(), middle - badgeSize.height() / 2.0,
                                  std::min(badgeSize.width(), kStatusWidth), badgeSize.height()),
                           badgeText, badgeFont, badge, theme);

    const QRectF mark(check.center().x() - 7.5 + 0.5, middle - 7.5, 15, 15);
    if (selected) SymbolIcon::paint(*painter, u"checkmark.circle.fill"_s, mark, theme.signal);
    else SymbolIcon::paint(*painter, u"circle"_s, mark, withOpacity(theme.muted, 0.45));
    // Full opacity again, so the focus ring is not dimmed on a disabled row. The ring comes last
    // to lie over the row's contents.
    painter->setOpacity(1);
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        FocusRing::paintIfCurrent(*painter, *view, index, QRectF(rowRect), 10);
    painter->restore();
}

// ServersScreen

ServersScreen::ServersScreen(ConnectionModel& model, bool isDemo, bool signedIn, bool isLoading,
                             std::function<void()> retry, std::function<void()> testLatency,
                             std::function<void()> openAccount, std::function<void()> openStore, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_isDemo(isDemo),
      m_signedIn(signedIn),
      m_isLoading(isLoading),
      m_retry(std::move(retry)),
      m_testLatency(std::move(testLatency)),
      m_openAccount(std::move(openAccount)),
      m_openStore(std::move(openStore)) {
    installNodeWidgets();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Creates m_search and the buttons that refresh works on. The no-match card's handler also
    // uses m_search, though not before it is clicked.
    column->addWidget(buildFilters());

    m_stack = new QStackedWidget;
    m_signedOutCard = placeholder(
        u"登录后查看节点"_s, u"可用线路取决于当前套餐。"_s, u"person.crop.circle.badge.exclamationmark"_s, u"登录账户"_s,
        [this] {
            // An empty std::function throws when called, so a callback the owner left out makes
            // the button do nothing instead.
            if (m_openAccount) m_openAccount();
        });
    m_signedOutCard->setObjectName(u"signedOutCard"_s);

    auto* loading = new TessivCard(18);
    loading->setObjectName(u"loadingCard"_s);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new ProgressSpinner(24);
    // refresh finds the spinner by this name to label it, so the two strings must change together.
    spinner->setObjectName(u"loadingSpinner"_s);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_loadingCard = loading;

    m_noNodesCard = placeholder(
        u"暂无可用节点"_s, QString(), u"globe"_s, u"浏览套餐"_s,
        [this] {
            if (m_openStore) m_openStore();
        });
    m_noNodesCard->setObjectName(u"noNodesCard"_s);
    m_noMatchCard = placeholder(
        u"找不到匹配的节点"_s, u"试试其他节点名称或地区。"_s, u"magnifyingglass"_s, u"清除搜索"_s,
        [this] { m_search->clear(); });
    m_noMatchCard->setObjectName(u"noMatchCard"_s);
    m_listCard = buildList();
    // The stack becomes the pages' parent here. refresh picks a page by pointer, so the order of
    // adding has no effect on what is shown.
    for (QWidget* page : {m_signedOutCard, m_loadingCard, m_noNodesCard, m_noMatchCard, m_listCard})
        m_stack->addWidget(page);
    column->addWidget(m_stack, 1);

    // The signals must share one type to fit in this list. With this screen as receiver, the
    // connections end when it is destroyed; the model is held by reference and has to outlive it.
    for (auto signal : {&ConnectionModel::serversChanged, &ConnectionModel::selectedServerChanged,
                        &ConnectionModel::latencyResultsChanged, &ConnectionModel::isTestingLatencyChanged,
                        &ConnectionModel::isUpdatingChanged, &ConnectionModel::connectionChanged})
        QObject::connect(&m_model, signal, this, &ServersScreen::refresh);
    // Comes last because refresh uses the filters, cards and list without null checks. It also
    // fills in the labels and buttons, which were built with empty texts.
    refresh();
}

QWidget* ServersScreen::buildFilters() {
    m_filters = new QWidget;
    m_filters->setObjectName(u"filters"_s);
    m_filtersLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_filters);
    m_filtersLayout->setContentsMargins(0, 0, 0, 0);
    m_filtersLayout->setSpacing(12);

    auto* box = new TessivCard(10);
    box->setObjectName(u"searchBox"_s);
    box->setFixedHeight(44);
    box->setMinimumWidth(180);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(14, 0, 14, 0);
    boxRow->setSpacing(10);
    struct Glass : QWidget {
        Glass() {
            setFixedSize(13, 13);
            setProperty(kDecorationProperty, true);
        }
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            SymbolIcon::paint(painter, u"magnifyingglass"_s, QRectF(rect()), ThemeContext::palette(this).muted);
        }
    };
    boxRow->addWidget(new Glass, 0, Qt::AlignVCenter);
    m_search = new QLineEdit;
    m_search->setObjectName(u"search"_s);
    m_search->setFrame(false);
    m_search->setFont(systemFont(14, QFont::Normal));
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_search->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    boxRow->addWidget(m_search, 1, Qt::AlignVCenter);
    box->setFocusField(m_search);
    // The clear button in the search field: a filled cross, padding 4.
    auto* clear = new TextLinkButton(QString(), u"xmark.circle.fill"_s, {.color = &ThemePalette::muted, .aloneSize = 16});
    clear->setFrame(QSize(16 + 8, 16 + 8));
    clear->setObjectName(u"clearSearch"_s);
    clear->hide();
    // Clearing emits textChanged, which runs refresh; that brings back the unfiltered rows and
    // hides this button.
    connect(clear, &QAbstractButton::clicked, this, [this] { m_search->clear(); });
    m_clear = clear;
    boxRow->addWidget(clear, 0, Qt::AlignVCenter);
    connect(m_search, &QLineEdit::textChanged, this, &ServersScreen::refresh);
    m_searchBox = box;

    m_actions = new QWidget;
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    // Secondary buttons led by a symbol, or a spinner while busy.
    const TessivButtonStyle actionStyle{.radius = 8, .symbolSize = 14, .minimumHeight = 44};
    auto* refresh = new TessivButton(QString(), actionStyle);
    refresh->setSymbol(u"arrow.clockwise"_s);
    refresh->setObjectName(u"refreshNodes"_s);
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        if (m_retry) m_retry();
    });
    auto* test = new TessivButton(QString(), actionStyle);
    test->setSymbol(u"speedometer"_s);
    test->setObjectName(u"testLatency"_s);
    // Goes through startLatencyTest rather than straight to the callback, because the order has to
    // be frozen first.
    connect(test, &QAbstractButton::clicked, this, &ServersScreen::startLatencyTest);
    m_refresh = refresh;
    m_test = test;
    actions->addWidget(refresh);
    actions->addWidget(test);
    // The fixed policy holds the button group at its size hint, the same width arrangeFilters
    // counts with.
    m_actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_filtersLayout->addWidget(m_searchBox, 1);
    m_filtersLayout->addWidget(m_actions, 0);
    return m_filters;
}

// Builds a centred message card and registers its texts in m_texts and m_buttonTexts. The lambdas
// keep the source strings, not translations, so refresh can produce them again in a new language.
// A card made after the first refresh would stay blank until the next one.
QWidget* ServersScreen::placeholder(const QString& title, const QString& detail, const QString& icon,
                                    const QString& action, std::function<void()> handler) {
    auto* card = new TessivCard(18);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(10);
    // This stretch and the one at the end share the spare height, which centres the contents
    // vertically.
    column->addStretch();
    column->addWidget(new IconTile(icon), 0, Qt::AlignHCenter);
    auto* titleLabel = new ThemedLabel(QString(), &ThemePalette::text);
    titleLabel->setFont(systemFont(17, QFont::DemiBold));
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    auto* detailLabel = new ThemedLabel(QString(), &ThemePalette::muted);
    detailLabel->setFont(systemFont(13, QFont::Normal));
    detailLabel->setAlignment(Qt::AlignCenter);
    detailLabel->setWordWrap(true);
    column->addWidget(detailLabel);
    column->addSpacing(5);
    auto* button = new TessivButton(QString());
    // The handler is called unchecked, so callers must pass a callable one; the constructor's
    // lambdas do, and test the outer callbacks themselves.
    connect(button, &QAbstractButton::clicked, this, [handler = std::move(handler)] { handler(); });
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch();
    m_texts.emplace_back(titleLabel, [title](const QLocale& locale) { return L(title, locale); });
    if (detail.isEmpty()) {
        // The no-nodes card's detail is an inline pair.
        m_texts.emplace_back(detailLabel, [](const QLocale& locale) {
            return localized(u"可刷新线路，或前往「购买套餐」查看可选套餐。"_s,
                             u"Refresh the node list or browse available plans."_s, locale);
        });
    } else {
        m_texts.emplace_back(detailLabel, [detail](const QLocale& locale) { return L(detail, locale); });
    }
    m_buttonTexts.emplace_back(button, [action](const QLocale& locale) { return L(action, locale); });
    return card;
}

QWidget* ServersScreen::buildList() {
    auto* card = new ListCard;
    card->setObjectName(u"listCard"_s);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new Fill(&ThemePalette::raised);
    header->setObjectName(u"listHeader"_s);
    header->setFixedHeight(42);
    auto* headerRow = new QHBoxLayout(header);
    // Margins, spacing and the two fixed widths repeat the delegate's columns, so the headings
    // stand over the cells they name. The empty spacer further down takes the place of the check
    // mark.
    headerRow->setContentsMargins(ServerListRow::kPadding, 0, ServerListRow::kPadding, 0);
    headerRow->setSpacing(ServerListRow::kSpacing);
    m_count = new ThemedLabel(QString(), &ThemePalette::muted);
    m_count->setObjectName(u"nodeCount"_s);
    m_count->setFont(systemFont(12, QFont::DemiBold));
    headerRow->addWidget(m_count, 1);
    m_statusHeader = new ThemedLabel(QString(), &ThemePalette::muted);
    m_statusHeader->setFont(systemFont(12, QFont::DemiBold));
    m_statusHeader->setFixedWidth(ServerListRow::kStatusWidth);
    headerRow->addWidget(m_statusHeader);
    auto* spacer = new QWidget;
    spacer->setFixedSize(ServerListRow::kCheckWidth, 1);
    spacer->setProperty(kDecorationProperty, true);
    headerRow->addWidget(spacer);
    column->addWidget(header);
    auto* divider = new Fill(&ThemePalette::stroke);
    divider->setFixedHeight(1);
    divider->setProperty(kDecorationProperty, true);
    column->addWidget(divider);

    m_listModel = new ServerListModel(m_model, this);
    m_list = new QListView;
    m_list->setObjectName(u"nodeList"_s);
    m_list->setModel(m_listModel);
    // setItemDelegate does not take ownership, so the list is passed as the delegate's parent.
    m_list->setItemDelegate(new ServerListRow(m_list));
    m_list->setUniformItemSizes(true);
    // Mouse tracking, with the hover attribute below, gives the view pointer moves without a
    // pressed button, which the delegate's State_MouseOver needs.
    m_list->setMouseTracking(true);
    // User input cannot change the selection here; refresh sets it from the connection model. The
    // list thus does not show a choice the model has not taken.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a filled background the panel painted by ListCard shows through behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    bounceWhenContentOverflows(m_list);
    // Scrolling changes which rows are in view without any model signal, so it needs its own route
    // to updateVisibleRows.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ServersScreen::updateVisibleRows);
    // Shared by mouse and keyboard. It touches no row itself: the check mark moves when the
    // model's signal reaches refresh.
    const auto choose = [this](const QModelIndex& index) {
        if (!index.isValid()) return;
        // A copy: selecting republishes the list the row points into.
        const VPNServer server = m_listModel->server(index.row());
        m_model.select(server, m_isDemo);
    };
    connect(m_list, &QAbstractItemView::clicked, this, choose);
    // Each row is a button: the arrows move the marked row, Return and Space choose it.
    chooseRowsWithKeys(m_list, choose);
    column->addWidget(m_list, 1);
    // Made after the header and list, so it starts on top of them. The card owns it as its parent,
    // which is why the pointer is not kept.
    new ListCardBorder(card);
    return card;
}

// An unchanged value returns early and saves a full refresh; the two setters below follow the same
// rule.
void ServersScreen::setDemo(bool isDemo) {
    if (isDemo == m_isDemo) return;
    m_isDemo = isDemo;
    refresh();
}

void ServersScreen::setSignedIn(bool signedIn) {
    if (signedIn == m_signedIn) return;
    m_signedIn = signedIn;
    refresh();
}

void ServersScreen::setLoading(bool isLoading) {
    if (isLoading == m_isLoading) return;
    m_isLoading = isLoading;
    refresh();
}

// The frozen order is kept after the run and replaced at the next start. refresh passes it on
// together with isTestingLatency, so the sorting code can tell whether a run is going on.
void ServersScreen::startLatencyTest() {
    // Frozen before the run marks every node as being tested.
    m_orderDuringTest = ServersPresentation::frozenOrder(m_model.servers(), m_model.latencyResults());
    if (m_testLatency) m_testLatency();
    // Applies the frozen order at once, even when the callback is empty or has caused no model
    // signal yet.
    refresh();
}

// May be run at any time after construction and as often as needed, since it works from current
// state and not from what changed. The order inside matters: the list model is updated before its
// row count picks the page, and before the selection and visible text are read from it.
void ServersScreen::refresh() {
    const QLocale language = locale();
    const bool hasServers = !m_model.servers().isEmpty();

    m_search->setPlaceholderText(L(u"搜索节点或地区"_s, language));
    m_search->setAccessibleName(L(u"搜索节点"_s, language));
    m_clear->setAccessibleName(L(u"清除搜索"_s, language));
    m_list->setAccessibleName(L(u"节点线路"_s, language));
    m_clear->setVisible(!m_search->text().isEmpty());

    m_refresh->setText(L(u"刷新"_s, language));
    m_refresh->setAccessibleName(L(u"刷新节点"_s, language));
    m_test->setText(L(u"延迟测速"_s, language));
    m_refresh->setBusy(m_isLoading);
    m_test->setBusy(m_model.isTestingLatency());
    // Enabling is decided apart from the busy look set above: the refresh button also depends on a
    // running latency test and on the connection, not just on loading.
    m_refresh->setEnabled(
        ServersPresentation::refreshEnabled(m_isLoading, m_model.isTestingLatency(), m_model.connection()));
    m_test->setEnabled(ServersPresentation::testEnabled(m_isLoading, m_model.isTestingLatency(), hasServers,
                                                        m_model.canChangeSelection(), m_model.connection()));
    m_filters->setVisible(ServersPresentation::showsFilters(m_isDemo, m_signedIn));

    for (const auto& [label, text] : m_texts) setTextIfChanged(label, text(language));
    for (const auto& [button, text] : m_buttonTexts) {
        if (button->text() != text(language)) button->setText(text(language));
    }
    m_loadingCard->setAccessibleName(L(u"正在读取订阅节点…"_s, language));
    m_loadingCard->findChild<QWidget*>(u"loadingSpinner"_s)->setAccessibleName(L(u"正在读取订阅节点…"_s, language));

    m_listModel->refresh(m_search->text(), m_orderDuringTest, language);
    // hasServers tells an empty subscription from a search without hits: both give zero rows, but
    // they lead to different cards.
    m_content = ServersPresentation::content(m_isDemo, m_signedIn, m_isLoading, hasServers,
                                             m_listModel->rowCount() > 0);
    // The enum's value is the array index, so this order must match the enumerators of
    // ServersPresentation::Content, and a new enumerator needs its page here.
    QWidget* const pages[] = {m_signedOutCard, m_loadingCard, m_noNodesCard, m_noMatchCard, m_listCard};
    m_stack->setCurrentWidget(pages[int(m_content)]);
    // The selected node is the list's selection, which assistive
    // technologies read as the row's selected state.
    const auto& selected = m_model.selectedServer();
    // Stays invalid when nothing is selected or when the search hides the selected node. The
    // list's selection is then cleared, while the model keeps its selected server.
    QModelIndex selectedIndex;
    for (int row = 0; selected && row < m_listModel->rowCount(); ++row) {
        if (m_listModel->isSelected(row)) {
            selectedIndex = m_listModel->index(row);
            break;
        }
    }
    // Selecting through the selection model works despite NoSelection, which limits user input. It
    // has to be repeated after a model reset, because that drops the selection.
    if (selectedIndex.isValid()) m_list->selectionModel()->select(selectedIndex, QItemSelectionModel::ClearAndSelect);
    else m_list->selectionModel()->clearSelection();
    updateVisibleRows();
    setTextIfChanged(m_count, ServersPresentation::countText(m_listModel->rowCount(), language));
    setTextIfChanged(m_statusHeader, L(u"状态"_s, language));
    // Runs after the button texts are set, since a new language can change the buttons' width and
    // with it whether one line is enough.
    arrangeFilters();
}

void ServersScreen::updateVisibleRows() {
    // What a reader of the screen sees of the list: the rows in view.
    QStringList shown;
    const int height = m_list->viewport()->height();
    // Walks down from the row at the viewport's top until the index past the last row turns out
    // invalid or a row starts below the view. Unscrolled in a height of 200, the rows at 0, 65,
    // 130 and 195 count and the one at 260 ends the walk, so partly visible rows are included. An
    // empty list gives empty text.
    for (QModelIndex index = m_list->indexAt(QPoint(1, 1)); index.isValid();
         index = m_listModel->index(index.row() + 1)) {
        if (m_list->visualRect(index).top() >= height) break;
        shown << m_listModel->data(index, Qt::AccessibleTextRole).toString();
    }
    m_list->setProperty("visibleText", shown.join(u'\n'));
}

void ServersScreen::arrangeFilters() {
    // The search box's minimum of 180, the gap of 12 and the buttons' own width. With buttons 220
    // wide, 412 keeps one line and 411 stacks them.
    const int needed = 180 + 12 + m_actions->sizeHint().width();
    const bool wide = width() >= needed;
    // Leaves the layout alone unless the arrangement flips, as this runs on resizes and on
    // refreshes.
    if (wide == m_wideFilters && m_filtersLayout->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_wideFilters = wide;
    m_filtersLayout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_filtersLayout->setSpacing(wide ? 12 : 8);
    // When stacked, the box may shrink below 180. The left alignment set next keeps the buttons at
    // the row's start instead of centred in it.
    m_searchBox->setMinimumWidth(wide ? 180 : 0);
    m_filtersLayout->setAlignment(m_actions, wide ? Qt::Alignment() : Qt::AlignLeft);
}

void ServersScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeFilters();
    // A new height can show or hide rows without moving the scroll bar, so valueChanged alone
    // would miss it.
    updateVisibleRows();
}

bool ServersScreen::event(QEvent* event) {
    // Texts are plain strings set on the widgets, so a language change has to write them again;
    // the event then goes on to the base class.
    if (event->type() == QEvent::LocaleChange) refresh();
    return QWidget::event(event);
}

// ServersSheet

ServersSheet::ServersSheet(ConnectionModel& model, bool isDemo, bool signedIn, bool isLoading,
                           std::function<void()> retry, std::function<void()> testLatency,
                           std::function<void()> openAccount, std::function<void()> openStore, QWidget* parent)
    : QDialog(parent) {
    installNodeWidgets();
    setWindowModality(Qt::WindowModal);
    // Less the margins of 20 on both sides, the screen inside gets a width of 600.
    setFixedSize(640, 525);
    setObjectName(u"serversSheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_title = new ThemedLabel(QString(), &ThemePalette::text);
    m_title->setObjectName(u"sheetTitle"_s);
    m_title->setFont(systemFont(22, QFont::DemiBold));
    m_title->setProperty(kHeadingProperty, true);
    header->addWidget(m_title);
    header->addStretch();
    m_close = new TessivButton(QString());
    m_close->setObjectName(u"closeSheet"_s);
    // Escape closes the sheet through the dialog's own cancel key.
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    column->addLayout(header);
    // The callbacks are moved on to the screen, and the sheet keeps none itself. The layout makes
    // the sheet its parent on the next line.
    m_screen = new ServersScreen(model, isDemo, signedIn, isLoading, std::move(retry), std::move(testLatency),
                                 std::move(openAccount), std::move(openStore));
    column->addWidget(m_screen, 1);
    // Needs the title label and close button to exist. The screen has already set its own texts in
    // its constructor.
    retranslate();
}

void ServersSheet::retranslate() {
    const QLocale language = locale();
    m_title->setText(L(u"节点线路"_s, language));
    m_close->setText(L(u"关闭"_s, language));
    setWindowTitle(m_title->text());
}

bool ServersSheet::event(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) retranslate();
    // The background is painted by hand from the palette, so a theme change must ask for a
    // repaint.
    if (ThemeContext::affectsPalette(event)) update();
    return QDialog::event(event);
}

// The same canvas colour with which ListCardBorder covers the list's corners, so they blend into
// the sheet; change both together.
void ServersSheet::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ThemeContext::palette(this).canvas); }

}  // namespace tessiv
