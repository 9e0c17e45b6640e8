/*
 * Shows announcements in a fixed-size, window-modal dialog that switches between a status card, a
 * scrolling list and the detail of one entry. AnnouncementsSheetModel holds the state: the sheet
 * hands it inputs made from the settings, session and locale, and passes it user actions such as
 * opening an entry or asking for more. Each change it signals leads to render, which picks the
 * page, syncs the list's rows and updates the footer widget. The rows are painted by a delegate,
 * while the footer is a real widget placed on the last row.
 */
#include "screens/account/AnnouncementsSheet.h"

#include "screens/account/AccountDivider.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "panel/PanelStoreOperations.h"
#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/TextMeasures.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ListKeys.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tessiv {

namespace {

constexpr int kSheetWidth = 560;
constexpr int kSheetHeight = 474;
constexpr int kListPadding = 16;
// Each row takes half of this above and half below, in integer division, so an odd value would
// lose a pixel: 7 would give 3 + 3.
constexpr int kRowGap = 8;
constexpr int kRowPadding = 13;
constexpr int kRowMinimumHeight = 56;
constexpr int kChevronWidth = 8;
constexpr int kFooterTopPadding = 6;
constexpr int kCardWidth = 370;
constexpr int kDetailTitleLines = 6;
// The sheet's secondary buttons: a 13-point symbol, or a spinner while busy,
// 7 apart from the text.
constexpr TessivButtonStyle kLeadingStyle{.symbolSize = 13, .symbolGap = 7};

// One page of the panel for the sheet; the client copy lives as long as the call.
QCoro::Task<PanelAnnouncementPage> fetchAnnouncements(PanelClient client, AccountSession session, qint64 page,
                                                      std::stop_token stop) {
    // Awaited by name: this compiler may destroy a temporary of a co_await
    // expression twice.
    auto call = announcements(client, std::move(session), page, stop);
    co_return co_await std::move(call);
}

// The colour is passed as a palette member such as &ThemePalette::muted, not as a fixed colour.
// Labels wrap by default; the header title switches that off again.
ThemedLabel* makeLabel(int size, QFont::Weight weight, PaletteColor color, QWidget* parent) {
    auto* label = new ThemedLabel(QString(), color, parent);
    label->setFont(systemFont(size, weight));
    // Announcements come from the panel: never rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The header's bell on its mint tile.
class BellTile final : public QWidget {
public:
    explicit BellTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(34, 34);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette theme = ThemeContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        TessivCard::paint(painter, QRectF(rect()), 9, theme.mint, std::nullopt);
        // 8 + 18 + 8 fills the fixed 34, which centres the bell on the tile.
        SymbolIcon::paint(painter, QStringLiteral("bell"), QRectF(8, 8, 18, 18), theme.accent);
    }
    bool event(QEvent* event) override {
        // The colours are read from the palette at each paint, so a repaint is all a theme change
        // needs.
        if (ThemeContext::affectsPalette(event)) update();
        return QWidget::event(event);
    }
};

// Home and End mark the first and the last announcement: the footer after
// the rows is no row, and the list's own End, which aims at it, did nothing.
class RowEnds final : public QObject {
public:
    // The list becomes the parent, so the filter is freed with it and the caller need not keep a
    // pointer.
    explicit RowEnds(QListView* list) : QObject(list), m_list(list) { list->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_list || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Control and the keypad flag are let through, so Ctrl+End and the keypad's End act like
        // plain End. With Shift or another modifier the key goes on to the list.
        if ((key->key() != Qt::Key_Home && key->key() != Qt::Key_End) ||
            (key->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier)) != Qt::NoModifier)
            return false;
        QAbstractItemModel* model = m_list->model();
        const int rows = model != nullptr ? model->rowCount() : 0;
        const bool toEnd = key->key() == Qt::Key_End;
        for (int i = 0; i < rows; ++i) {
            // Walks inwards from the chosen end to the first enabled row. With 20 entries and a
            // footer, End tries row 20, which carries no flags, and settles on row 19.
            const QModelIndex index = model->index(toEnd ? rows - 1 - i : i, 0);
            if (!(index.flags() & Qt::ItemIsEnabled)) continue;
            // NoUpdate moves the current index and leaves the selection alone; the current row is
            // the only mark this list uses.
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            m_list->scrollTo(index);
            break;
        }
        // Taken even when no row could be marked, so that the list's own Home and End handling
        // does not run afterwards.
        return true;
    }

private:
    QListView* m_list;
};

// Up to `maxLines` lines of `text` at `width`; the last one shown ends in an
// ellipsis when text remains.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    // Callers multiply the number of lines by a line height, so empty text or a width that is not
    // positive must count as no lines.
    if (text.isEmpty() || width <= 0) return lines;
    QString flowing = text;
    // QTextLayout lays out a single paragraph and breaks at a line separator, not at a line feed.
    // The swap is one character for one, so offsets into the text stay valid.
    flowing.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const bool last = lines.size() + 1 == maxLines;
        const int end = line.textStart() + line.textLength();
        if (last && end < flowing.size()) {
            // The last line takes all the remaining text, with breaks turned into spaces, and is
            // cut to the width. So a short line that follows is pulled up: "A", "B" and "C" on
            // three lines become "A" and "B C" when two are allowed.
            QString rest = flowing.mid(line.textStart());
            rest = rest.replace(QChar::LineSeparator, u' ').simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        } else {
            lines << flowing.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

}  // namespace

// The list's rows: one per entry, keyed by its id, then the footer while
// there is a further page. Appending keeps the rows already there.
class AnnouncementRows final : public QAbstractListModel {
public:
    enum Role { idRole = Qt::UserRole + 1, dateRole, previewRole, footerRole };

    // The texts as the list needs them, worked out once in sync so that painting and measuring do
    // not go back to the sheet's model.
    struct Row {
        qint64 id = 0;
        QString title;
        QString date;
        QString preview;
    };

    explicit AnnouncementRows(QObject* parent) : QAbstractListModel(parent) {}

    // A valid parent has no children, as Qt expects of a flat list. The footer counts as one row
    // after the entries.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size()) + (m_footer ? 1 : 0);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        // Any row past the entries is the footer. It answers only footerRole, so it has no title,
        // id or accessible text.
        if (index.row() >= int(m_rows.size())) return role == footerRole ? QVariant(true) : QVariant();
        const Row& row = m_rows[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::AccessibleTextRole:
        {
            // Title, date and preview on separate lines, so the whole card is read as one item; an
            // empty date or preview leaves no blank line.
            QStringList parts{row.title};
            if (!row.date.isEmpty()) parts << row.date;
            if (!row.preview.isEmpty()) parts << row.preview;
            return parts.join(u'\n');
        }
        case Qt::AccessibleDescriptionRole:
            return m_hint;
        case idRole:
            return row.id;
        case dateRole:
            return row.date;
        case previewRole:
            return row.preview;
        case footerRole:
            return false;
        default:
            return {};
        }
    }

    // The footer is no row to mark or open: its button is a control of its own.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // RowEnds relies on this to step over the footer.
        if (index.isValid() && index.row() >= int(m_rows.size())) return Qt::NoItemFlags;
        return QAbstractListModel::flags(index);
    }

    const std::vector<Row>& rows() const { return m_rows; }
    bool hasFooter() const { return m_footer; }

    void clear() {
        // render calls this each time it shows a card, so an already empty list must not send out
        // another reset.
        if (m_rows.empty() && !m_footer) return;
        beginResetModel();
        m_rows.clear();
        m_footer = false;
        endResetModel();
    }
    QModelIndex footerIndex() const { return m_footer ? index(int(m_rows.size())) : QModelIndex(); }

    // Brings the rows in line with the model's entries with the smallest change it can. If the
    // present ids are a prefix of the new ones, the rest is appended: 5, 4, 3 followed by 5, 4, 3,
    // 2, 1 inserts rows 3 and 4. Any other difference, such as 6, 5, 4, rebuilds the list through
    // a reset.
    void sync(const AnnouncementsSheetModel& model, const QString& hint) {
        m_hint = hint;
        const auto& entries = model.state().entries;
        // The size test must come first: std::equal reads as many entries as there are rows. Only
        // ids are compared, so rows that stay keep the texts they were built with.
        const bool extends = entries.size() >= m_rows.size() &&
                             std::equal(m_rows.begin(), m_rows.end(), entries.begin(),
                                        [](const Row& row, const AnnouncementEntry& entry) { return row.id == entry.id; });
        const auto rowOf = [&model](const AnnouncementEntry& entry) {
            // Two lines at most are shown; the rest of a long title or body is never laid out.
            return Row{entry.id, readablePrefix(model.title(entry), 2), model.dateText(entry), entry.content.left(2000)};
        };
        if (!extends) {
            beginResetModel();
            m_rows.clear();
            for (const AnnouncementEntry& entry : entries) m_rows.push_back(rowOf(entry));
            // Set inside the reset, because rowCount depends on it.
            m_footer = model.hasFooter();
            endResetModel();
            return;
        }
        if (entries.size() > m_rows.size()) {
            // New entries go in front of the footer, whose row number is the entry count. With 20
            // entries the footer is row 20; ten more take rows 20 to 29 and it becomes row 30.
            const int first = int(m_rows.size());
            beginInsertRows({}, first, int(entries.size()) - 1);
            for (size_t i = m_rows.size(); i < entries.size(); ++i) m_rows.push_back(rowOf(entries[i]));
            endInsertRows();
        }
        // The footer comes or goes in a step of its own, after the entries, so that its position
        // is already final. The flag changes between the begin and end calls because rowCount
        // reads it.
        if (model.hasFooter() != m_footer) {
            const int at = int(m_rows.size());
            if (model.hasFooter()) {
                beginInsertRows({}, at, at);
                m_footer = true;
                endInsertRows();
            } else {
                beginRemoveRows({}, at, at);
                m_footer = false;
                endRemoveRows();
            }
        }
    }

private:
    std::vector<Row> m_rows;
    bool m_footer = false;
    QString m_hint;
};

// The footer under the rows: the last page error in the warning colour above
// the load-more button.
class AnnouncementsFooter final : public QWidget {
public:
    explicit AnnouncementsFooter(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, kFooterTopPadding, 0, 0);
        layout->setSpacing(8);
        m_error = makeLabel(12, QFont::Normal, &ThemePalette::warning, this);
        m_error->setAlignment(Qt::AlignHCenter);
        layout->addWidget(m_error);
        m_button = new TessivButton(QString(), kLeadingStyle, this);
        // A footer made anew after a page has loaded gives it the focus back.
        m_button->setObjectName(QStringLiteral("loadMore"));
        layout->addWidget(m_button, 0, Qt::AlignHCenter);
    }

    // Fills the footer from the model. A hidden error takes no space in the layout, so the
    // footer's height can change here; render compares it before and after.
    void present(const AnnouncementsSheetModel& model) {
        const auto& state = model.state();
        m_error->setVisible(state.pageError.has_value());
        m_error->setText(state.pageError.value_or(QString()));
        m_button->setText(model.loadMoreTitle());
        // While a page is requested the button shows its spinner and is disabled, so a second
        // click cannot ask again.
        m_button->setBusy(state.requestedPage.has_value());
        m_button->setEnabled(!state.requestedPage);
    }

    TessivButton* button() const { return m_button; }
    ThemedLabel* error() const { return m_error; }

private:
    ThemedLabel* m_error;
    TessivButton* m_button;
};

namespace {

// Draws each row as a card: title (2 lines), date, preview (2 lines) and a
// chevron. Sizes follow the list's width.
class RowDelegate final : public QStyledItemDelegate {
public:
    explicit RowDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}

    // Spans the whole viewport, with the gaps between cards as part of the row height. It has to
    // use the same margins and text measures as paint, or cards would be cut off or leave holes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = m_view->viewport()->width();
        const auto [top, bottom] = margins(index);
        if (index.data(AnnouncementRows::footerRole).toBool()) {
            QWidget* footer = m_view->indexWidget(index);
            // The row can be measured before render has put the footer widget on it; a fixed
            // height stands in until then.
            const int height = footer ? footer->sizeHint().height() : 46;
            return {width, top + height + bottom};
        }
        return {width, top + cardHeight(index, width - 2 * kListPadding) + bottom};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The footer's own widget draws itself over this row.
        if (index.data(AnnouncementRows::footerRole).toBool()) return;
        const ThemePalette theme = ThemeContext::palette(m_view);
        const auto [top, bottom] = margins(index);
        const QRect card = option.rect.adjusted(kListPadding, top, -kListPadding, -bottom);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        TessivCard::paint(*painter, QRectF(card), 11, theme.panel, theme.stroke);
        const int textWidth = textWidthFor(card.width());
        int y = card.top() + kRowPadding;
        const int textHeight = columnHeight(index, textWidth);
        // The column is centred in a row taller than its text.
        y += std::max(0, (card.height() - 2 * kRowPadding - textHeight) / 2);
        const int x = card.left() + kRowPadding;
        // Moves y past the lines it draws and adds a gap, so each block lands under the one before
        // it and the order of the calls is the order on the card.
        const auto drawLines = [&](const QStringList& lines, const QFont& font, const QColor& color) {
            painter->setFont(font);
            painter->setPen(color);
            const QFontMetrics metrics(font);
            for (const QString& line : lines) {
                painter->drawText(QRect(x, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
                y += metrics.height();
            }
            y += kLineGap;
        };
        drawLines(wrappedLines(index.data().toString(), titleFont(), textWidth, 2), titleFont(), theme.text);
        const QString date = index.data(AnnouncementRows::dateRole).toString();
        if (!date.isEmpty()) drawLines({date}, dateFont(), theme.muted);
        const QString preview = index.data(AnnouncementRows::previewRole).toString();
        if (!preview.isEmpty()) drawLines(wrappedLines(preview, previewFont(), textWidth, 2), previewFont(), theme.secondary);
        const QRectF chevron(card.right() - kRowPadding - kChevronWidth, card.center().y() - 6, kChevronWidth, 12);
        SymbolIcon::paint(*painter, QStringLiteral("chevron.right"), chevron, theme.muted);
        FocusRing::paintIfCurrent(*painter, *m_view, index, QRectF(card), 11);
        painter->restore();
    }

    static QFont titleFont() { return systemFont(14, QFont::DemiBold); }
    static QFont dateFont() { return systemFont(11, QFont::Normal); }
    static QFont previewFont() { return systemFont(12, QFont::Normal); }
    // Takes off the padding on both sides, the space before the chevron and the chevron itself, 54
    // in all: a card 528 wide leaves 474 for text. rowTexts uses it too, so that it wraps as the
    // card does.
    static int textWidthFor(int cardWidth) { return cardWidth - 2 * kRowPadding - 12 - 8 - kChevronWidth; }

private:
    static constexpr int kLineGap = 5;

    // The first row has 16 above it and the last 16 below; everywhere else it is 4, which puts
    // neighbouring cards 8 apart. A row that was last therefore gets shorter once others follow
    // it.
    std::pair<int, int> margins(const QModelIndex& index) const {
        const int last = index.model()->rowCount() - 1;
        const int top = index.row() == 0 ? kListPadding : kRowGap / 2;
        const int bottom = index.row() == last ? kListPadding : kRowGap / 2;
        return {top, bottom};
    }

    // The height of what paint draws, for the same fonts, width and line limits. A gap is added
    // only in front of a date or preview that is present, so change this together with the
    // drawLines calls.
    int columnHeight(const QModelIndex& index, int textWidth) const {
        int height = QFontMetrics(titleFont()).height() *
                     std::max<int>(1, int(wrappedLines(index.data().toString(), titleFont(), textWidth, 2).size()));
        if (!index.data(AnnouncementRows::dateRole).toString().isEmpty())
            height += kLineGap + QFontMetrics(dateFont()).height();
        const QString preview = index.data(AnnouncementRows::previewRole).toString();
        if (!preview.isEmpty())
            height += kLineGap + QFontMetrics(previewFont()).height() *
                                     int(wrappedLines(preview, previewFont(), textWidth, 2).size());
        return height;
    }

    int cardHeight(const QModelIndex& index, int cardWidth) const {
        return std::max(kRowMinimumHeight, 2 * kRowPadding + columnHeight(index, textWidthFor(cardWidth)));
    }

    QListView* m_view;
};

}  // namespace

// Order matters in the body: inputs reads the settings, session and locale set just above, build
// creates the widgets that render fills, and the last call shows the first state, since changed is
// connected only shortly before it.
AnnouncementsSheet::AnnouncementsSheet(PanelSettings& settings, std::optional<AccountSession> session,
                                       std::function<void()> openAccount, std::optional<QLocale> locale,
                                       QWidget* parent)
    : QDialog(parent),
      m_settings(settings),
      m_session(std::move(session)),
      m_openAccount(std::move(openAccount)),
      m_locale(std::move(locale)) {
    installAccessibleControls();
    m_model = new AnnouncementsSheetModel(inputs(), this);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kSheetWidth, kSheetHeight);
    setWindowTitle(text(u"公告", u"Announcements"));
    build();
    // Either signal rebuilds the whole set of inputs from the current settings; nothing is patched
    // in place.
    const auto refresh = [this] { m_model->setInputs(inputs()); };
    connect(&m_settings, &PanelSettings::remoteConfigurationChanged, this, refresh);
    connect(&m_settings, &PanelSettings::remoteStatusChanged, this, refresh);
    connect(m_model, &AnnouncementsSheetModel::changed, this, &AnnouncementsSheet::render);
    render();
}

AnnouncementsSheet::~AnnouncementsSheet() = default;

void AnnouncementsSheet::setSession(std::optional<AccountSession> session) {
    // The window hands its session on every change of its state.
    if (session == m_session) return;
    m_session = std::move(session);
    m_model->setInputs(inputs());
}

// A fresh snapshot of what the model works from. Without a client, the origin and the fetch
// function keep their defaults.
AnnouncementsSheetModel::Inputs AnnouncementsSheet::inputs() const {
    AnnouncementsSheetModel::Inputs in;
    in.locale = m_locale;
    in.session = m_session;
    in.isRefreshingConfiguration = m_settings.remoteStatus() == RemoteConfigurationStatus::loading();
    if (const auto client = m_settings.client()) {
        in.gatewayOrigin = client->gateway().origin();
        // Captures a copy of the client, so the function does not depend on the settings keeping
        // the one it was made from.
        in.fetch = [client = *client](AccountSession session, qint64 page, std::stop_token stop) {
            return fetchAnnouncements(client, std::move(session), page, stop);
        };
    }
    return in;
}

// Chooses between the two wordings by the sheet's locale; whatever does not count as English gets
// the Chinese one.
QString AnnouncementsSheet::text(const char16_t* chinese, const char16_t* english) const {
    return QString::fromUtf16(AppLocalization::isEnglish(m_locale) ? english : chinese);
}

// Puts the header and a divider above a stack of two pages, the status card and the list. The list
// page is itself a stack of list and detail, so render makes two choices: which page, and then
// which face of it.
void AnnouncementsSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(10);
    header->addWidget(new BellTile(this));
    m_title = makeLabel(21, QFont::DemiBold, &ThemePalette::text, this);
    m_title->setWordWrap(false);
    m_title->setText(text(u"公告", u"Announcements"));
    m_title->setProperty(kHeadingProperty, true);
    header->addWidget(m_title);
    header->addStretch(1);
    m_close = new TessivButton(text(u"关闭", u"Close"), TessivButtonStyle{false}, this);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    layout->addLayout(header);
    layout->addWidget(new AccountDivider(this));

    m_content = new QStackedWidget(this);
    m_content->addWidget(buildCard());
    m_content->addWidget(buildList());
    layout->addWidget(m_content, 1);
}

// Builds the card with empty texts; render fills them and hides the parts a state does not use.
QWidget* AnnouncementsSheet::buildCard() {
    m_cardPage = new QWidget(this);
    auto* outer = new QVBoxLayout(m_cardPage);
    outer->setContentsMargins(16, 16, 16, 16);
    m_card = new TessivCard(14, std::nullopt, m_cardPage);
    auto* stack = new QVBoxLayout(m_card);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(10);
    auto* symbol = new SymbolView(QString(), &ThemePalette::accent, 23, m_card);
    symbol->setPadding(2);
    // render casts this member back to SymbolView, so it must go on holding one.
    m_cardSymbol = symbol;
    stack->addWidget(symbol, 0, Qt::AlignHCenter);
    m_cardTitle = makeLabel(16, QFont::DemiBold, &ThemePalette::text, m_card);
    m_cardTitle->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_cardTitle);
    m_cardDetail = makeLabel(13, QFont::Normal, &ThemePalette::secondary, m_card);
    m_cardDetail->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_cardDetail);
    stack->addSpacing(3);
    m_cardSpinner = new ProgressSpinner(16, m_card);
    m_cardSpinner->setProperty(kDecorationProperty, true);
    stack->addWidget(m_cardSpinner, 0, Qt::AlignHCenter);
    m_cardButton = new TessivButton(QString(), TessivButtonStyle{true}, m_card);
    connect(m_cardButton, &QPushButton::clicked, this, &AnnouncementsSheet::cardAction);
    stack->addWidget(m_cardButton, 0, Qt::AlignHCenter);
    // Equal stretches above and below keep the card in the middle, whatever height fitCard gives
    // it.
    outer->addStretch(1);
    outer->addWidget(m_card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    return m_cardPage;
}

QWidget* AnnouncementsSheet::buildList() {
    m_listPage = new QStackedWidget(this);
    m_list = new QListView(m_listPage);
    m_list->setObjectName(QStringLiteral("announcementList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bounceWhenContentOverflows(m_list);
    m_list->setResizeMode(QListView::Adjust);
    // Lays out 20 rows at a time and returns to the event loop in between, so a long list does not
    // hold up the window while its texts are measured.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(20);
    // Card heights depend on how their texts wrap, so the height of one row cannot be used for
    // all.
    m_list->setUniformItemSizes(false);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->verticalScrollBar()->setSingleStep(16);
    m_list->setAccessibleName(text(u"公告", u"Announcements"));
    m_rows = new AnnouncementRows(m_list);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RowDelegate(m_list));
    // The one way into an entry for mouse, activation and keys. It passes on the id, not the row
    // number, and ignores the footer.
    const auto open = [this](const QModelIndex& index) {
        if (!index.isValid() || index.data(AnnouncementRows::footerRole).toBool()) return;
        m_model->select(index.data(AnnouncementRows::idRole).toLongLong());
    };
    connect(m_list, &QListView::clicked, this, open);
    connect(m_list, &QListView::activated, this, open);
    // The arrows, Home and End move the marked row; Return and Space open it.
    chooseRowsWithKeys(m_list, open);
    // Qt runs the filter installed last first, so this one sees Home and End before any filter put
    // on the list earlier.
    new RowEnds(m_list);
    m_listPage->addWidget(m_list);
    m_listPage->addWidget(buildDetail());
    return m_listPage;
}

// Builds the page once, empty; renderDetail fills it for each entry opened. The back button only
// clears the model's selection, and render then returns to the list.
QWidget* AnnouncementsSheet::buildDetail() {
    m_detail = new QWidget(m_listPage);
    auto* layout = new QVBoxLayout(m_detail);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* back = new TessivButton(QString(), kLeadingStyle, m_detail);
    back->setSymbol(QStringLiteral("chevron.left"));
    back->setText(text(u"返回公告列表", u"Back to announcements"));
    m_back = back;
    connect(m_back, &QPushButton::clicked, this, [this] { m_model->select(std::nullopt); });
    layout->addWidget(m_back, 0, Qt::AlignLeft);

    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* card = new TessivCard(12);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(10);
    m_detailTitle = makeLabel(20, QFont::DemiBold, &ThemePalette::text, card);
    m_detailTitle->setProperty(kHeadingProperty, true);
    stack->addWidget(m_detailTitle);
    m_detailDate = makeLabel(12, QFont::Normal, &ThemePalette::muted, card);
    stack->addWidget(m_detailDate);
    m_detailDivider = new AccountDivider(card);
    stack->addWidget(m_detailDivider);
    m_detailBody = makeLabel(13, QFont::Normal, &ThemePalette::secondary, card);
    m_detailBody->setObjectName(QStringLiteral("announcementBody"));
    // Lets the reader select and copy text from the body by mouse or keyboard.
    m_detailBody->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detailBody->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack->addWidget(m_detailBody);
    holderLayout->addWidget(card);
    // Takes up the spare height, so that a short announcement stays at the top and its card is not
    // stretched.
    holderLayout->addStretch(1);
    m_detailScroll = makeScrollArea(holder, m_detail);
    m_detailScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_detailScroll, 1);
    return m_detail;
}

void AnnouncementsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs at every show, not only the first.
    m_model->appear();
}

void AnnouncementsSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::palette(this).canvas);
}

bool AnnouncementsSheet::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) {
        update();
        // The delegate reads the palette while painting, so the viewport needs a repaint of its
        // own. The check covers events that arrive before build has made the list.
        if (m_list) m_list->viewport()->update();
    }
    return QDialog::event(event);
}

// Brings all widgets in line with the model. It runs at the end of the constructor and on every
// change, often with little new, so it must leave alone what is already right: rows, footer, and
// the text and scroll position of an open entry.
void AnnouncementsSheet::render() {
    using Content = AnnouncementsSheetModel::Content;
    const Content content = m_model->content();
    if (content != Content::list) {
        // Leaving the list drops its rows; a new list starts at the top.
        m_rows->clear();
        // Forgotten here so that the same entry is filled in again the next time it is opened.
        m_shownDetail.reset();
        const auto card = m_model->card(content, BrandConfiguration::name());
        static_cast<SymbolView*>(m_cardSymbol)->setSymbol(card.symbol);
        m_cardTitle->setText(card.title);
        m_cardDetail->setVisible(card.detail.has_value());
        m_cardDetail->setText(card.detail.value_or(QString()));
        m_cardSpinner->setVisible(content == Content::loading);
        m_cardButton->setVisible(card.button.has_value());
        m_cardButton->setText(card.button.value_or(QString()));
        // Comes after the texts and visibility are set, as it measures both.
        fitCard();
        m_content->setCurrentWidget(m_cardPage);
        return;
    }

    // The rows must be synced first: only then does the footer's index point to the right row.
    m_rows->sync(*m_model, text(u"打开公告详情", u"Open announcement details"));
    const QModelIndex footerIndex = m_rows->footerIndex();
    if (footerIndex.isValid()) {
        auto* footer = static_cast<AnnouncementsFooter*>(m_list->indexWidget(footerIndex));
        // There is no widget yet when the footer row is new, or when a reset has discarded the old
        // one.
        if (!footer) {
            footer = new AnnouncementsFooter(m_list->viewport());
            connect(footer->button(), &QPushButton::clicked, this, [this] { m_model->loadMore(); });
            // The view takes ownership of the widget and deletes it along with its row.
            m_list->setIndexWidget(footerIndex, footer);
        }
        const int before = footer->sizeHint().height();
        footer->present(*m_model);
        // Without this the layout would be recalculated later and the size hint below could still
        // be the old one.
        footer->layout()->activate();
        // Laying out every row again is costly, so it is done only when the height has changed,
        // for example when an error appears or goes.
        if (footer->sizeHint().height() != before) m_list->doItemsLayout();
        m_footer = footer;
    } else {
        // loadMoreButton and the functions built on it take a null footer to mean that there is
        // none.
        m_footer = nullptr;
    }
    m_content->setCurrentWidget(m_listPage);

    const AnnouncementEntry* selected = m_model->selectedEntry();
    if (selected) {
        // Filling the page again would jump to the top, so a change elsewhere, such as a new page
        // of entries, must not disturb the one being read.
        if (m_shownDetail != selected->id) renderDetail(*selected);
        m_listPage->setCurrentWidget(m_detail);
    } else {
        m_shownDetail.reset();
        m_listPage->setCurrentWidget(m_list);
    }
}

void AnnouncementsSheet::fitCard() {
    // As wide as its longest line needs, at most 370; as high as the wrapped
    // texts need at that width.
    constexpr int kPadding = 22;
    int natural = QFontMetrics(m_cardTitle->font()).horizontalAdvance(m_cardTitle->text());
    // isVisibleTo asks whether the label would show if the card did. isVisible would be false here
    // whenever the card page is not the current one.
    if (m_cardDetail->isVisibleTo(m_card))
        natural = std::max(natural, QFontMetrics(m_cardDetail->font()).horizontalAdvance(m_cardDetail->text()));
    if (m_cardButton->isVisibleTo(m_card)) natural = std::max(natural, m_cardButton->sizeHint().width());
    // With a widest item of 150 the card is 150 + 44 + 2 = 196 wide; an item of 500 stops at 370
    // and the labels wrap.
    const int width = std::min(kCardWidth, natural + 2 * kPadding + 2);
    m_card->setFixedWidth(width);
    // Drops cached sizes so that the height is worked out for the new texts; the total includes
    // the layout's margins.
    m_card->layout()->invalidate();
    m_card->setFixedHeight(m_card->layout()->totalHeightForWidth(width));
}

void AnnouncementsSheet::renderDetail(const AnnouncementEntry& entry) {
    m_shownDetail = entry.id;
    // A title longer than a few lines is not read as one; the rest is never laid out.
    m_detailTitle->setText(readablePrefix(m_model->title(entry), kDetailTitleLines));
    const QString date = m_model->dateText(entry);
    m_detailDate->setVisible(!date.isEmpty());
    m_detailDate->setText(date);
    // An entry without a body shows neither the divider nor an empty label under its title.
    m_detailDivider->setVisible(!entry.content.isEmpty());
    m_detailBody->setVisible(!entry.content.isEmpty());
    m_detailBody->setText(entry.content);
    m_detailScroll->verticalScrollBar()->setValue(0);
}

// Decides by the model's state at the moment of the click, so the one button serves every card.
void AnnouncementsSheet::cardAction() {
    using Content = AnnouncementsSheetModel::Content;
    switch (m_model->content()) {
    case Content::unavailable: {
        // Not tied to the sheet: the refresh runs to its end in the settings
        // store even when the sheet closes meanwhile.
        PanelSettings* settings = &m_settings;
        platform::TaskHandle::start([settings](std::stop_token) { return settings->refreshRemoteConfiguration(); });
        break;
    }
    case Content::signIn:
    case Content::expired: {
        // Copied to a local first, because closing the sheet may lead to its deletion; after
        // reject no member is touched.
        const auto openAccount = m_openAccount;
        reject();
        if (openAccount) openAccount();
        break;
    }
    case Content::failed:
        m_model->retry();
        break;
    default:
        break;
    }
}

QPushButton* AnnouncementsSheet::closeButton() const { return m_close; }

QString AnnouncementsSheet::cardTitle() const {
    return m_content->currentWidget() == m_cardPage ? m_cardTitle->text() : QString();
}

QString AnnouncementsSheet::cardDetail() const {
    return m_content->currentWidget() == m_cardPage && m_cardDetail->isVisibleTo(m_card) ? m_cardDetail->text()
                                                                                         : QString();
}

QPushButton* AnnouncementsSheet::cardButton() const {
    // Gives null unless the card page is current and its state has a button, so callers must check
    // the result.
    return m_content->currentWidget() == m_cardPage && m_cardButton->isVisibleTo(m_card) ? m_cardButton : nullptr;
}

bool AnnouncementsSheet::showsCardSpinner() const {
    return m_content->currentWidget() == m_cardPage && m_cardSpinner->isVisibleTo(m_card);
}

// The row texts as the cards show them, wrapped and shortened with the delegate's own fonts and
// width. The result is empty while a card is shown, but not while an entry is open, since the list
// page is current then too.
std::vector<AnnouncementsSheet::RowTexts> AnnouncementsSheet::rowTexts() const {
    std::vector<RowTexts> texts;
    if (m_content->currentWidget() != m_listPage) return texts;
    const int width = RowDelegate::textWidthFor(m_list->viewport()->width() - 2 * kListPadding);
    for (const auto& row : m_rows->rows()) {
        texts.push_back({wrappedLines(row.title, RowDelegate::titleFont(), width, 2).join(u'\n'), row.date,
                         wrappedLines(row.preview, RowDelegate::previewFont(), width, 2).join(u'\n')});
    }
    return texts;
}

QPushButton* AnnouncementsSheet::loadMoreButton() const {
    return m_content->currentWidget() == m_listPage && m_footer ? m_footer->button() : nullptr;
}

QString AnnouncementsSheet::pageErrorText() const {
    // loadMoreButton is null when there is no footer, so testing it first makes the use of
    // m_footer valid.
    return loadMoreButton() && m_footer->error()->isVisibleTo(m_footer) ? m_footer->error()->text() : QString();
}

bool AnnouncementsSheet::showsFooterSpinner() const {
    return loadMoreButton() && m_footer->button()->isBusy();
}

bool AnnouncementsSheet::showsDetail() const {
    return m_content->currentWidget() == m_listPage && m_listPage->currentWidget() == m_detail;
}

QPushButton* AnnouncementsSheet::backButton() const { return showsDetail() ? m_back : nullptr; }

}  // namespace tessiv
