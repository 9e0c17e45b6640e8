/*
 * Builds the loaded usage page: a card with the used, remaining and total allowance, then a table
 * of this month's records. The constructor calls quotaCard and recordSection once each, and either
 * puts a message where its data is missing. The table is a header of labels above a QListView,
 * whose rows come from TrafficRecordListModel as cell texts and are painted by RecordRowDelegate.
 * Header, model and delegate all walk kTrafficColumns, which keeps the columns in the same order.
 * Their margins and the fixed row height have to agree for titles, cells and the list's height to
 * line up.
 */
#include "screens/usage/TrafficDetailsView.h"

#include "screens/usage/TrafficFigures.h"
#include "screens/usage/UsageWidgets.h"
#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ScrollBarStyle.h"
#include "ui/widgets/SymbolView.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr int kCardRadius = 14;

ThemedLabel* sectionTitle(const QString& text, QWidget* parent) {
    auto* title = new ThemedLabel(text, &ThemePalette::text, parent);
    title->setFont(systemFont(15, QFont::DemiBold));
    title->setProperty(kHeadingProperty, true);
    return title;
}

// A message in place of a section: "unavailable" when its data could not be
// read, else "there is nothing to show".
QWidget* sectionMessage(const QString& text, bool unavailable, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const PaletteColor color = unavailable ? &ThemePalette::warning : &ThemePalette::secondary;
    layout->addWidget(new SymbolView(unavailable ? QStringLiteral("exclamationmark.circle") : QStringLiteral("tray"),
                                     color, 16, row));
    auto* label = new ThemedLabel(text, color, row);
    label->setFont(systemFont(13, QFont::Normal));
    label->setWordWrap(true);
    // The stretch gives the wrapping label the width the symbol leaves over.
    layout->addWidget(label, 1);
    return row;
}

QWidget* messageCard(const QString& text, bool unavailable, QWidget* parent) {
    auto* card = new TessivCard(kCardRadius, std::nullopt, parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->addWidget(sectionMessage(text, unavailable, card));
    return card;
}

// A thin line in the stroke colour; decorative.
class Rule final : public QWidget {
public:
    explicit Rule(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        setProperty(kDecorationProperty, true);
        // Only the thickness is fixed; the layout holding the rule decides its length.
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

protected:
    // The palette is looked up at each paint, so no colour is stored that could go stale.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeContext::palette(this).stroke); }
};

// The table's header strip: rounded at the top to sit inside the card's
// outline, square where the rows begin. Decorative.
class HeaderStrip final : public QWidget {
public:
    explicit HeaderStrip(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius) {
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        QPainterPath shape;
        // The rounded shape reaches one radius below the widget and is then cut to the widget's
        // box, which removes the lower curves. With a radius of 13 and a height of 34 the shape is
        // 47 high, its bottom corners curve between 34 and 47, and the cut at 34 leaves square
        // ones.
        shape.addRoundedRect(box.adjusted(0, 0, 0, m_radius), m_radius, m_radius);
        QPainterPath within;
        within.addRect(box);
        painter.fillPath(shape.intersected(within), ThemeContext::palette(this).raised);
    }

private:
    qreal m_radius;
};

// One allowance figure: its title over its value; read as one element.
QWidget* quotaMetric(const QString& title, qint64 bytes, bool emphasized, const QLocale& locale, QWidget* parent) {
    auto* metric = new QWidget(parent);
    auto* layout = new QVBoxLayout(metric);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(4);
    auto* name = new ThemedLabel(title, &ThemePalette::secondary, metric);
    name->setFont(systemFont(12, QFont::Normal));
    layout->addWidget(name);
    const QString value = LocaleFormat::byteCount(bytes, locale);
    layout->addWidget(new FittedText(value, systemFont(24, QFont::DemiBold),
                                     emphasized ? &ThemePalette::accent : &ThemePalette::text, 0.75, metric));
    // Title and value are joined into one name, so the figure isn't announced without what it
    // measures.
    metric->setAccessibleName(title + u' ' + value);
    metric->setProperty(kGroupProperty, true);
    return metric;
}

// Paints a record row: a rule above it (inset after the first row) and the
// four cells sharing the width.
class RecordRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height has to stay kRowHeight for every row, because recordSection fixes the list's
    // height from it: 30 records give 30 * 40 + 2 = 1202. A taller row would be cut off at the
    // bottom, as the list's scroll bars are off.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), TrafficDetailsView::kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The parent is the list view, passed in when recordSection creates the delegate; it
        // supplies the widget whose theme applies.
        const ThemePalette theme = ThemeContext::palette(qobject_cast<const QWidget*>(parent()));
        const QRectF row(option.rect);
        // The first row's rule closes off the header and spans the full width; later ones stop
        // short by the row margin. In a list 400 wide, row 0 draws 400 and the following rows 368.
        const qreal inset = index.row() == 0 ? 0 : TrafficDetailsView::kRowMargin;
        painter->fillRect(QRectF(row.left() + inset, row.top(), row.width() - 2 * inset, 1), theme.stroke);
        const QVariantList cells = index.data(TrafficRecordListModel::kCellsRole).toList();
        const QRectF content = row.adjusted(TrafficDetailsView::kRowMargin, 1, -TrafficDetailsView::kRowMargin, 0);
        // The columns share the width equally: 400 less two margins of 16 leaves 368, so each of
        // the four gets 92, and its text 84 after the 4 taken off either side below.
        const qreal width = content.width() / kTrafficColumns.size();
        for (std::size_t column = 0; column < kTrafficColumns.size(); ++column) {
            const TrafficColumn kind = kTrafficColumns[column];
            // A list shorter than the columns counts as missing values instead of being read past
            // its end.
            const QVariant value = column < static_cast<std::size_t>(cells.size()) ? cells[column] : QVariant();
            // An invalid QVariant is how the model marks a value the record doesn't have; such a
            // cell gets the muted colour and the placeholder from trafficCellText.
            const bool missing = !value.isValid();
            const bool isTotal = kind == TrafficColumn::total;
            const QColor color = missing ? theme.muted : (isTotal ? theme.text : theme.secondary);
            const QRectF cell(content.left() + width * column, content.top(), width, content.height());
            drawFittedText(*painter, cell.adjusted(4, 0, -4, 0),
                           trafficCellText(missing ? std::nullopt : std::optional(value.toString())),
                           systemFont(13, isTotal ? QFont::DemiBold : QFont::Medium), color,
                           kind == TrafficColumn::date ? Qt::AlignLeft : Qt::AlignRight, 0.8);
        }
    }
};

}  // namespace

TrafficRecordListModel::TrafficRecordListModel(QList<PanelTrafficRecord> records, QLocale locale, QObject* parent)
    : QAbstractListModel(parent), m_records(std::move(records)), m_locale(std::move(locale)) {}

int TrafficRecordListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invalid root index has rows, and a record has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

QVariant TrafficRecordListModel::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the last record yields an empty QVariant, so the access below
    // stays within the list.
    if (!index.isValid() || index.row() >= m_records.size()) return {};
    const PanelTrafficRecord& record = m_records.at(index.row());
    if (role == kCellsRole) {
        QVariantList cells;
        for (const TrafficColumn column : kTrafficColumns) {
            const std::optional<QString> value = trafficRecordValue(record, column, m_locale);
            // A missing value still takes its place as an invalid QVariant. Leaving it out would
            // shift the later cells into the wrong columns, since the delegate matches them by
            // position.
            cells << (value ? QVariant(*value) : QVariant());
        }
        return cells;
    }
    // The painted cells aren't widgets, so the whole row is offered as one sentence, with each
    // value after its column title and a missing one named too, as in "Upload Unavailable". The
    // display role gives the same text, though the delegate paints from kCellsRole.
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
        QStringList spoken;
        for (const TrafficColumn column : kTrafficColumns)
            spoken << trafficCellSpoken(column, trafficRecordValue(record, column, m_locale), m_locale);
        return spoken.join(QStringLiteral(", "));
    }
    return {};
}

TrafficDetailsView::TrafficDetailsView(std::optional<PanelTrafficQuota> quota,
                                       std::optional<QList<PanelTrafficRecord>> records, QLocale locale,
                                       QWidget* parent)
    : QWidget(parent), m_locale(std::move(locale)) {
    // The parameter has been moved from by now, so the body reads only the member. Child widgets
    // without a locale of their own inherit this one.
    setLocale(m_locale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(quotaCard(quota));
    layout->addWidget(recordSection(records));
}

QWidget* TrafficDetailsView::quotaCard(const std::optional<PanelTrafficQuota>& quota) {
    auto* card = new TessivCard(kCardRadius, std::nullopt, this);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 18, 18);
    layout->setSpacing(12);
    layout->addWidget(sectionTitle(localized(QStringLiteral("套餐流量"), QStringLiteral("Plan allowance"), m_locale), card));
    // No quota means it could not be read: the card keeps its title and shows a warning instead of
    // figures that would look like real zeros.
    if (!quota) {
        layout->addWidget(sectionMessage(localized(QStringLiteral("暂时无法读取套餐流量。"),
                                                   QStringLiteral("Plan allowance is temporarily unavailable."),
                                                   m_locale),
                                         true, card));
        return card;
    }
    // The figures are worked out in one place, so an upload and download sum that overflows or
    // passes the limit is already dealt with here.
    const TrafficAllowanceFigures figures = TrafficAllowanceFigures::of(*quota);
    auto* strip = new TessivCard(12, PaletteColor(&ThemePalette::raised), card);
    strip->setObjectName(QStringLiteral("allowanceStrip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The three figures have the same stretch and the rules between them a fixed width, so the
    // figures share what remains.
    row->addWidget(quotaMetric(localized(QStringLiteral("已用"), QStringLiteral("Used"), m_locale), figures.used,
                               false, m_locale, strip),
                   1);
    row->addWidget(new Rule(Qt::Vertical, strip));
    row->addWidget(quotaMetric(localized(QStringLiteral("剩余"), QStringLiteral("Remaining"), m_locale),
                               figures.remaining, true, m_locale, strip),
                   1);
    row->addWidget(new Rule(Qt::Vertical, strip));
    row->addWidget(quotaMetric(localized(QStringLiteral("总流量"), QStringLiteral("Total allowance"), m_locale),
                               figures.total, false, m_locale, strip),
                   1);
    layout->addWidget(strip);
    return card;
}

QWidget* TrafficDetailsView::recordSection(const std::optional<QList<PanelTrafficRecord>>& records) {
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionTitle(
        localized(QStringLiteral("本月流量记录"), QStringLiteral("This month's traffic records"), m_locale), section));
    // Absent records and an empty list are different cases: the first is a failed read and gets
    // the warning, the second a month without traffic and gets the neutral message. Both return
    // before the list is made, so recordList() stays null.
    if (!records) {
        layout->addWidget(messageCard(localized(QStringLiteral("暂时无法读取本月流量记录。"),
                                                QStringLiteral("This month's records are temporarily unavailable."),
                                                m_locale),
                                      true, section));
        return section;
    }
    if (records->isEmpty()) {
        layout->addWidget(messageCard(localized(QStringLiteral("本月暂无流量记录。"),
                                                QStringLiteral("There are no traffic records for this month."),
                                                m_locale),
                                      false, section));
        return section;
    }

    auto* card = new TessivCard(kCardRadius, std::nullopt, section);
    auto* table = new QVBoxLayout(card);
    // Inside the card's outline, so the header's fill stays within it.
    table->setContentsMargins(1, 1, 1, 1);
    table->setSpacing(0);

    // The table sits 1 inside the card, so the strip's radius is 1 less, 13 against 14, and its
    // curve follows the card's corner.
    auto* header = new HeaderStrip(kCardRadius - 1, card);
    auto* headerRow = new QHBoxLayout(header);
    // These numbers mirror the delegate's cells. At a width of 400, margins of 20 and three gaps
    // of 8 leave 336, or 84 per title, and the second title starts at 20 + 84 + 8 = 112. The
    // delegate's second cell starts at 16 + 92 + 4 = 112 and is also 84 wide. Change one side and
    // the other must follow.
    headerRow->setContentsMargins(kRowMargin + 4, 9, kRowMargin + 4, 9);
    headerRow->setSpacing(8);
    for (const TrafficColumn column : kTrafficColumns) {
        auto* title = new ThemedLabel(trafficColumnTitle(column, m_locale), &ThemePalette::secondary, header);
        title->setFont(systemFont(12, QFont::DemiBold));
        title->setAlignment((column == TrafficColumn::date ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        // Ignoring the text's own width lets the equal stretch alone set the columns; otherwise a
        // long title would widen its column and move it away from the cells below.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        headerRow->addWidget(title, 1);
    }
    table->addWidget(header);

    m_list = new QListView(card);
    m_list->setObjectName(QStringLiteral("trafficRecords"));
    // A view doesn't take ownership of its model or its delegate, so both are made children of the
    // list and go with it.
    m_list->setModel(new TrafficRecordListModel(*records, m_locale, m_list));
    m_list->setItemDelegate(new RecordRowDelegate(m_list));
    // Lets the view measure one row for all, which holds because sizeHint doesn't depend on the
    // record.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The rows are for reading only: they can be neither selected nor reached by keyboard focus.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the list paints a background, which leaves the card's surface
    // visible behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    ScrollBarStyle::apply(m_list);
    // The page scrolls; the list is as tall as its rows and paints only the
    // rows in view.
    m_list->setFixedHeight(static_cast<int>(records->size()) * kRowHeight + 2);
    table->addWidget(m_list);
    layout->addWidget(card);
    return section;
}

}  // namespace tessiv
