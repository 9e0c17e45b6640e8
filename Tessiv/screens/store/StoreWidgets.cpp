/*
 * Builds small widgets the store pages share: labels, painted capsules, tinted panels and
 * dividers, a message card, a cancel confirmation, and a grid that fits its columns to the width.
 * The painted widgets keep pointers to palette members instead of colours, look them up at each
 * paint, and repaint when an event affects the palette. The grid measures and positions its items
 * through one routine, so the height it reports and the layout it applies come from the same
 * arithmetic.
 */
#include "screens/store/StoreWidgets.h"

#include "async/TaskHandle.h"
#include "panel/PanelSettings.h"
#include "screens/store/CommerceMessage.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/SheetFrame.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QPainterPath>

namespace tessiv {

SymbolView* storeSymbol(const QString& name, int size, PaletteColor color, QWidget* parent) {
    auto* symbol = new SymbolView(name, color, size, parent);
    symbol->setPadding(1);
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    return symbol;
}

ThemedLabel* storeLabel(const QString& text, int pixelSize, QFont::Weight weight, PaletteColor color,
                        QWidget* parent) {
    auto* label = new ThemedLabel(text, color, parent);
    label->setFont(systemFont(pixelSize, weight));
    return label;
}

StoreCapsule::StoreCapsule(const QString& text, int pixelSize, QFont::Weight weight, PaletteColor tint,
                           std::optional<PaletteColor> fill, QMargins padding, QWidget* parent)
    : QWidget(parent), m_text(text), m_tint(tint), m_fill(fill), m_padding(padding) {
    setFont(systemFont(pixelSize, weight));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted by hand, so without this name assistive tools would find no text here.
    setAccessibleName(text);
}

// Uses the same font and padding as paintEvent, so the two have to change together. The width has
// one spare pixel: a text 40 wide with 8 of padding on each side gives 57.
QSize StoreCapsule::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + m_padding.left() + m_padding.right() + 1,
            metrics.height() + m_padding.top() + m_padding.bottom()};
}

void StoreCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette theme = ThemeContext::palette(this);
    QColor fill = m_fill ? theme.*(*m_fill) : theme.*m_tint;
    // Replaces the alpha only when the tint doubles as background; a fill passed in keeps its own
    // alpha.
    if (!m_fill) fill.setAlphaF(0.1);
    const QRectF r = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.setPen(theme.*m_tint);
    painter.setFont(font());
    painter.drawText(rect().marginsRemoved(m_padding), Qt::AlignCenter, m_text);
}

bool StoreCapsule::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

namespace {

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setProperty(kDecorationProperty, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ThemeContext::palette(this).stroke);
    }
    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QWidget::event(event);
    }
};

}  // namespace

QWidget* storeDivider(QWidget* parent) { return new Divider(parent); }

ThemedLabel* storeMonospacedLabel(const QString& text, int pixelSize, PaletteColor color, QWidget* parent) {
    auto* label = new ThemedLabel(text, color, parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(pixelSize);
    label->setFont(mono);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* storeMessageCard(const QString& icon, const QString& title, const QString& detail, const QString& button,
                          bool primary, std::function<void()> action) {
    // The button is made inside a factory, which copies the action into the click handler instead
    // of moving it, so another call would still find it. The button is also the connection's
    // context, so the handler goes away with it.
    return new CommerceMessage(icon, title, detail, [button, primary, action = std::move(action)]() -> QWidget* {
        auto* pressed = new TessivButton(button, TessivButtonStyle{primary});
        QObject::connect(pressed, &QPushButton::clicked, pressed, [action] {
            if (action) action();
        });
        return pressed;
    });
}

void replaceScrollContent(QScrollArea* area, QWidget* content) {
    // The focus stays on the page: on the new control of the same name (the
    // period picker a choice rebuilt, the button that opened a sheet whose
    // closing reloaded the page), else on the content's first control. Held
    // first: taking the old content out already moves the focus on.
    FocusKeeper::holdForRebuild(*area);
    // Taking the old widget out first hands its ownership back to this function. If it were still
    // in place, setWidget would delete it at once, possibly in the middle of its own button's
    // click.
    QWidget* old = area->takeWidget();
    area->setWidget(content);
    // setWidget turns the content's background filling on; the page shows
    // the window's canvas through it.
    content->setAutoFillBackground(false);
    // There is no old content on the first fill. Hiding comes first because deleteLater only acts
    // once control is back in the event loop.
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

void startConfigurationRefresh(PanelSettings* settings) {
    if (!settings) return;
    // The task holds a guarded pointer and checks it again inside, since the settings may be gone
    // by the time the body runs. The stop token is not looked at here.
    platform::TaskHandle::start([settings = QPointer<PanelSettings>(settings)](std::stop_token) -> QCoro::Task<void> {
        if (!settings) co_return;
        auto refresh = settings->refreshRemoteConfiguration();
        co_await std::move(refresh);
    });
}

TessivAlert* openCancelConfirmation(QWidget* parent, const std::optional<PanelOrder>& order, const QLocale& locale,
                                    std::function<void(bool cancel)> answer) {
    // Without an order the message stays empty. The balance sentence goes on a second line, and
    // only from 1 upwards, so an order paid with no balance shows just its number.
    QString message;
    if (order) {
        message = localized(QStringLiteral("订单号 "), QStringLiteral("Order "), locale) + order->orderNumber;
        if (order->balanceApplied >= 1) message += u'\n' + L(QStringLiteral("已抵扣的余额将退回账户。"), locale);
    }
    auto* box = new TessivAlert(L(QStringLiteral("取消待支付订单？"), locale), message, parent);
    // The dialog deletes itself on closing, so the returned pointer is only good until then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    TessivButton* destroy = box->addButton(L(QStringLiteral("取消订单"), locale), TessivAlert::Role::destructive);
    TessivButton* keep = box->addButton(L(QStringLiteral("保留订单"), locale), TessivAlert::Role::cancel);
    box->setDefaultButton(keep);
    // Connected before the dialog opens. Only the destructive button yields true; closing in
    // another way, such as with no button clicked, counts as keeping the order.
    QObject::connect(box, &QDialog::finished, box, [box, destroy, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() == destroy);
    });
    SheetFrame::open(box);
    return box;
}

StoreTintPanel::StoreTintPanel(qreal radius, PaletteColor fill, qreal opacity, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_fill(fill), m_opacity(opacity) {}

void StoreTintPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ThemeContext::palette(this).*m_fill;
    // Scales the colour's own alpha instead of replacing it: a colour at 0.5 with an opacity of
    // 0.4 is painted at 0.2.
    fill.setAlphaF(fill.alphaF() * m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

bool StoreTintPanel::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event)) update();
    return QWidget::event(event);
}

}  // namespace tessiv

namespace tessiv {

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int gap, QWidget* parent)
    : QLayout(parent), m_minimum(minimumColumnWidth), m_gap(gap) {
    setContentsMargins(0, 0, 0, 0);
}

// A QLayout subclass owns its items and has to delete them itself. The widgets inside belong to
// their parent widget and are not deleted here. The loop ends when takeAt returns null for an
// empty list.
AdaptiveGridLayout::~AdaptiveGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// The last column needs no gap after it, so one gap is added to the width before dividing. With a
// minimum of 160 and a gap of 12, a width of 504 gives 516 / 172 = 3 columns, while 503 gives 2.
// The inner max prevents division by zero, the outer one keeps a column when the width is too
// small for one.
int AdaptiveGridLayout::columnsFor(int width, int minimumColumnWidth, int gap) {
    return std::max(1, (width + gap) / std::max(1, minimumColumnWidth + gap));
}

void AdaptiveGridLayout::addItem(QLayoutItem* item) { m_items.append(item); }

// Qt walks a layout by raising the index until it gets null, so an index out of range must return
// null here and in takeAt.
QLayoutItem* AdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* AdaptiveGridLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int AdaptiveGridLayout::columnMinimum() const {
    // A column never narrower than what its widest item needs shown whole
    // (a period's label in a longer language).
    int minimum = m_minimum;
    // Hidden items are skipped. One wide item raises the minimum for the whole grid: with 160 set
    // and an item needing 210, columns are counted at 210.
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) minimum = std::max(minimum, item->minimumSize().width());
    }
    return minimum;
}

QSize AdaptiveGridLayout::sizeHint() const { return {columnMinimum(), heightForWidth(columnMinimum())}; }

// The height depends on the width, so it is left at 0 here and reported by heightForWidth.
QSize AdaptiveGridLayout::minimumSize() const { return {columnMinimum(), 0}; }

int AdaptiveGridLayout::heightForWidth(int width) const {
    // Remembers one width only. The -1 set by invalidate matches no real width and so forces a new
    // measurement after the items change.
    if (width != m_cachedWidth) {
        m_cachedHeight = place(QRect(0, 0, width, 0), false);
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

void AdaptiveGridLayout::invalidate() {
    m_cachedWidth = -1;
    QLayout::invalidate();
}

void AdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Returns the total height and moves items only when `apply` is set. For a width of 520, a minimum
// of 160 and a gap of 12 there are 3 columns of (520 - 24) / 3 = 165, at x offsets 0, 177 and 354;
// the one pixel left over stays at the right.
int AdaptiveGridLayout::place(const QRect& rect, bool apply) const {
    const int columns = columnsFor(rect.width(), columnMinimum(), m_gap);
    const int columnWidth = std::max(1, (rect.width() - (columns - 1) * m_gap) / columns);
    int y = rect.y();
    for (qsizetype start = 0; start < m_items.size(); start += columns) {
        int rowHeight = 0;
        // The bound on the item count lets the last row be partly filled; its items keep the
        // common column width.
        for (qsizetype i = start; i < std::min<qsizetype>(start + columns, m_items.size()); ++i) {
            QLayoutItem* item = m_items.at(i);
            const int height = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
            rowHeight = std::max({rowHeight, height, item->minimumSize().height()});
        }
        if (apply) {
            // Needs a second pass, because the row height is known only after every item of the
            // row has been measured.
            for (qsizetype i = start; i < std::min<qsizetype>(start + columns, m_items.size()); ++i) {
                const int column = static_cast<int>(i - start);
                m_items.at(i)->setGeometry(QRect(rect.x() + column * (columnWidth + m_gap), y, columnWidth, rowHeight));
            }
        }
        y += rowHeight + m_gap;
    }
    // Takes off the gap added after the last row: rows of 80 and 100 with a gap of 12 give 192. An
    // empty grid has none to remove and returns 0.
    if (!m_items.isEmpty()) y -= m_gap;
    return y - rect.y();
}

}  // namespace tessiv
