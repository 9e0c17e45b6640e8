/*
 * Shows each record as one list row whose four columns are painted by a single delegate. The
 * delegate reads the cells from the model's sibling columns, and its size hint and painting share
 * the same column geometry and fonts, which must stay in step or wrapped order numbers would be
 * cut off. The view follows the height of its contents instead of scrolling, and copies the
 * current row as tab-separated text.
 */
#include "screens/invite/CommissionRecordsView.h"

#include "screens/invite/CommissionRecordsModel.h"
#include "ui/widgets/FocusRing.h"
#include "ui/widgets/ListKeys.h"
#include "ui/widgets/ThemeContext.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <algorithm>

namespace tessiv {

namespace {

constexpr int kVerticalPadding = 9;
constexpr int kHorizontalPadding = 12;
constexpr qreal kSmallestScale = 0.8;

// The columns' rectangles inside a row: equal shares with fixed gaps.
QList<QRect> columnRects(const QRect& row) {
    const QRect inner = row.adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    const int columns = CommissionRecordsModel::kColumnCount;
    // For a row 640 wide, inner is 616 and the share is (616 - 36) / 4 = 145, so the columns start
    // at 12, 169, 326 and 483. Integer division may leave up to three pixels unused at the right.
    const int share = (inner.width() - CommissionRecordsView::kGap * (columns - 1)) / columns;
    QList<QRect> rects;
    for (int column = 0; column < columns; ++column) {
        rects << QRect(inner.left() + column * (share + CommissionRecordsView::kGap), inner.top(), share,
                       inner.height());
    }
    return rects;
}

QFont cellFont(int column) {
    return systemFont(13, column == 2 ? QFont::DemiBold : QFont::Normal);
}

// The font that fits `text` on one line of `width`, shrunk down to 80 %.
QFont fittedFont(QFont font, const QString& text, int width) {
    // QFont reports a pixel size of -1 when it was set in points, so the unit in use is found here
    // and kept when scaling.
    const qreal natural = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    if (advance <= width || advance == 0) return font;
    // Text 160 wide in a column of 145 scales by about 0.91, which takes a 13 pixel font down to
    // 11. At 200 wide the ratio 0.725 is raised to 0.8, so the text still does not fit and the
    // caller elides it.
    const qreal scale = std::max(kSmallestScale, qreal(width) / advance);
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, int(natural * scale)));
    } else {
        font.setPointSizeF(natural * scale);
    }
    return font;
}

class RecordDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The list passes the index of one column, but the whole row is drawn here, so each cell is
    // fetched through its sibling index.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QWidget*>(option.widget);
        const ThemePalette theme = ThemeContext::palette(view);
        painter->save();
        painter->setPen(QPen(theme.stroke, 1));
        painter->drawLine(option.rect.topLeft(), option.rect.topRight());
        if (option.state & QStyle::State_Selected) {
            QColor selection = theme.accent;
            selection.setAlphaF(0.12);
            // Starts one pixel lower, so the tint does not cover the line at the top of the row.
            painter->fillRect(option.rect.adjusted(0, 1, 0, 0), selection);
        }
        const QRect body = option.rect.adjusted(0, kVerticalPadding, 0, -kVerticalPadding);
        const QList<QRect> rects = columnRects(body);
        for (int column = 0; column < rects.size(); ++column) {
            const QString text = index.siblingAtColumn(column).data(Qt::DisplayRole).toString();
            painter->setPen(column == 2 ? theme.accent : theme.text);
            if (column == 0) {
                painter->setFont(cellFont(column));
                // The order number is neither shrunk nor elided, as sizeHint() has reserved the
                // height for all its wrapped lines. Font and flags must match the measurement
                // there.
                painter->drawText(rects[column], Qt::AlignLeading | Qt::AlignTop | Qt::TextWrapAnywhere, text);
            } else {
                painter->setFont(fittedFont(cellFont(column), text, rects[column].width()));
                const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, rects[column].width());
                painter->drawText(rects[column], Qt::AlignTrailing | Qt::AlignTop, shown);
            }
        }
        painter->restore();
        // The keyboard's row: ringed below the rule that opens it.
        if (const auto* list = qobject_cast<const QAbstractItemView*>(view))
            FocusRing::paintIfCurrent(*painter, *list, index, QRectF(option.rect.adjusted(0, 1, 0, 0)), 8);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Row height depends on the width of the view, because a narrower column wraps the order
        // number onto more lines. 640 serves when no widget is given.
        const int width = option.widget ? option.widget->width() : 640;
        const QList<QRect> rects = columnRects(QRect(0, 0, width, 1000));
        const QString order = index.siblingAtColumn(0).data(Qt::DisplayRole).toString();
        const QFontMetrics metrics(cellFont(0));
        // Order numbers wrap anywhere, line breaks included, and stay plain text.
        const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(1, rects[0].width()), 100000),
                                                  Qt::AlignLeading | Qt::TextWrapAnywhere, order);
        // An empty order number still gets the height of one line. The padding adds 2 * 9 = 18,
        // the same amount paint() takes off.
        const int height = std::max(metrics.height(), needed.height());
        return {width, height + 2 * kVerticalPadding};
    }
};

}  // namespace

CommissionRecordsView::CommissionRecordsView(QWidget* parent) : QListView(parent) {
    setItemDelegate(new RecordDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    // Rows are laid out in batches as they are needed, never all at once.
    setLayoutMode(QListView::Batched);
    setBatchSize(64);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The view starts with no height; updateGeometries() sets the real one once there are rows.
    setFixedHeight(0);
    // The arrows move the marked row; a row has nothing to open.
    chooseRowsWithKeys(this, nullptr);
}

QString CommissionRecordsView::rowText(int row) const {
    if (!model() || row < 0 || row >= model()->rowCount()) return {};
    QStringList cells;
    for (int column = 0; column < model()->columnCount(); ++column) {
        // Reads the display role, so a missing time is copied as the dash shown in the table. A
        // row out of range gives an empty text.
        cells << model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    return cells.join(u'\t');
}

void CommissionRecordsView::updateGeometries() {
    QListView::updateGeometries();
    // Setting the height resizes the view, which can lead straight back here; the flag stops that
    // recursion. The height is set only when it differs, so a settled layout causes no further
    // resize.
    if (m_fitting) return;
    m_fitting = true;
    const int height = model() && model()->rowCount() > 0 ? contentsSize().height() : 0;
    if (height != this->height()) setFixedHeight(height);
    m_fitting = false;
}

void CommissionRecordsView::keyPressEvent(QKeyEvent* event) {
    // Without a current row, Copy goes on to the base class like other keys.
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        QGuiApplication::clipboard()->setText(rowText(currentIndex().row()));
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

bool CommissionRecordsView::event(QEvent* event) {
    // The delegate looks up the theme colours while painting, so a repaint is enough and no row
    // has to be measured again.
    if (ThemeContext::affectsPalette(event)) viewport()->update();
    return QListView::event(event);
}

}  // namespace tessiv
