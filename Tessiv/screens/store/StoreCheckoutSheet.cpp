/*
 * Shows the checkout of a plan or an existing order as a modal sheet driven by a CheckoutModel.
 * The constructor creates the model, builds every part once, then connects the model's changed
 * signal to refresh(), which takes one set of facts and uses it to fill, show or hide the parts
 * and to size the sheet. Clicks travel the other way: they call the model, whose next change
 * brings the result back through refresh(). While the model reports a busy message the user can't
 * close the sheet, but the model's own request to dismiss it still goes through.
 */
#include "screens/store/StoreCheckoutSheet.h"

#include "screens/store/StorePlanCard.h"
#include "screens/store/StorePlanContent.h"
#include "screens/store/StoreWidgets.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/TessivPicker.h"
#include "ui/widgets/TextLinkButton.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace tessiv {

namespace {

using namespace checkoutPresentation;

// The layout has no parent yet: the caller must set it on a widget or add it to another layout,
// which then owns it.
QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

ThemedLabel* wrappingLabel(const QString& text, int pixelSize, QFont::Weight weight, PaletteColor color) {
    auto* label = storeLabel(text, pixelSize, weight, color);
    label->setWordWrap(true);
    return label;
}

// A symbol and a text on a rounded tint.
QWidget* tintedNotice(const QString& symbol, const QString& text, PaletteColor foreground, PaletteColor background,
                      QFont::Weight weight, ThemedLabel** label = nullptr) {
    // The panel is returned without a parent and belongs to whichever layout's widget it is added
    // to. The optional out pointer lets the caller change the text later without searching for the
    // label.
    auto* panel = new StoreTintPanel(10, background, 1.0);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(storeSymbol(symbol, 13, foreground), 0, Qt::AlignTop);
    auto* shown = wrappingLabel(text, 13, weight, foreground);
    layout->addWidget(shown, 1);
    if (label) *label = shown;
    return panel;
}

// Shows or hides a part only when that changes.
void showPart(QWidget* widget, bool shown) {
    // isHidden() reads the part's own flag rather than whether it is on screen, so the comparison
    // also works in the constructor, when the sheet isn't shown yet and isVisible() would be false
    // for every part.
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

// A one-line label as tall as its text's glyphs need (1.3 of the font size)
// rather than the font's full line box, which for CJK faces runs half as tall
// again: every line of an order then fits the sheet's fixed height.
template <typename Label>
Label* tight(Label* label) {
    // Needs a font sized in pixels, since pixelSize() is -1 for one sized in points, and needs it
    // set beforehand because the height is fixed here. A 13 pixel font gives 16.9, rounded up to
    // 17, unless the font's own line box is smaller.
    const int height = static_cast<int>(std::ceil(label->font().pixelSize() * 1.3));
    label->setFixedHeight(std::min(height, label->fontMetrics().height()));
    return label;
}

void setLabelText(QLabel* label, const QString& text) {
    // refresh() runs on every model change, so a text that stayed the same must not cause a new
    // layout and repaint.
    if (label->text() != text) label->setText(text);
}

}  // namespace

// The summary card of a plan or an order.
struct StoreCheckoutSheet::Overview {
    // These pointers don't own anything: the card and its labels belong to the sheet's widget
    // tree, and the struct is just a way to reach them in updateOverview().
    TessivCard* card = nullptr;
    ClampedLabel* name = nullptr;
    ThemedLabel* amount = nullptr;
    ThemedLabel* caption = nullptr;
    ThemedLabel* period = nullptr;
    ThemedLabel* balance = nullptr;
};

StoreCheckoutSheet::StoreCheckoutSheet(Inputs inputs, platform::UrlOpener& opener, std::optional<QLocale> locale,
                                       QWidget* parent)
    : QDialog(parent), m_locale(locale.value_or(AppLocalization::locale())) {
    // The model gets the locale already resolved by m_locale, so its messages and the sheet's
    // labels use the same language even when the caller gave none.
    CheckoutModel::Inputs modelInputs{std::move(inputs.purchase), std::move(inputs.client), std::move(inputs.session),
                                      inputs.paymentMonitor,       std::move(inputs.openOrders), inputs.orderBlock,
                                      m_locale,                    &opener};
    m_model = std::make_unique<CheckoutModel>(std::move(modelInputs));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setObjectName(QStringLiteral("storeCheckoutSheet"));
    setAutoFillBackground(true);
    // The order matters from here: build() reads the purchase from the model, and refresh() at the
    // end touches widgets that build() creates.
    build();

    connect(m_model.get(), &CheckoutModel::changed, this, &StoreCheckoutSheet::refresh);
    connect(m_model.get(), &CheckoutModel::dismissRequested, this, &StoreCheckoutSheet::dismiss);
    // However the sheet closes, its work stops with it.
    connect(this, &QDialog::finished, this, [this] { m_model->close(); });
    refresh();
}

StoreCheckoutSheet::~StoreCheckoutSheet() {
    // Covers a sheet destroyed without having finished. After a normal close this is the second
    // close() on the same model, so that call has to stand being repeated.
    if (m_model) m_model->close();
}

QString StoreCheckoutSheet::text(const char16_t* chinese, const char16_t* english) const {
    // For wording given here in both languages; strings that serve as text keys go through L()
    // instead.
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QString StoreCheckoutSheet::title() const { return m_title; }

QPushButton* StoreCheckoutSheet::primaryButton() const {
    // Both flags are checked because hiding the footer leaves the button's own flag untouched. A
    // button that is shown but disabled is still returned.
    return !m_footer->isHidden() && !m_primary->isHidden() ? m_primary : nullptr;
}

QAbstractButton* StoreCheckoutSheet::cancelButton() const {
    return !m_footer->isHidden() && !m_cancel->isHidden() ? m_cancel : nullptr;
}

TessivPicker* StoreCheckoutSheet::methodPicker() const { return m_paymentOptions->isHidden() ? nullptr : m_picker; }

void StoreCheckoutSheet::reject() {
    // Escape and the close button both arrive here, so this one test keeps the sheet open while a
    // request is running. dismiss() calls done() directly and so isn't held back by it.
    if (m_model->busyMessage()) return;
    QDialog::reject();
}

void StoreCheckoutSheet::dismiss() {
    if (m_closing) return;
    // Set before anything is closed, so that a repeated request returns at once and closeEvent()
    // lets the sheet go even while the model is busy.
    m_closing = true;
    // The cancel question belongs to this sheet and must not outlive it on screen.
    if (m_confirmation) m_confirmation->close();
    QDialog::done(QDialog::Rejected);
}

void StoreCheckoutSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Told on showing rather than in the constructor, so a sheet that is built but never shown
    // doesn't reach appear(). A show event can come more than once in a sheet's life.
    m_model->appear();
}

void StoreCheckoutSheet::closeEvent(QCloseEvent* event) {
    // The window's own close control comes through here, so it needs the same busy test as
    // reject(), except once dismiss() has begun.
    if (m_model->busyMessage() && !m_closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool StoreCheckoutSheet::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event) || event->type() == QEvent::Show) {
        // The constructor turned on autoFillBackground, which paints with the Window colour, so
        // the canvas colour has to be put there. Doing it on Show as well gives the first display
        // the right colour without waiting for a theme change.
        QPalette p = palette();
        p.setColor(QPalette::Window, ThemeContext::palette(this).canvas);
        setPalette(p);
    }
    return QDialog::event(event);
}

// Parts are added to the column in the order they appear on screen, including ones that exclude
// each other, such as the plan and order cards. Nothing here decides what is visible; refresh()
// does that afterwards. A new part therefore needs a place in this order and a showPart() call in
// the refresh path.
void StoreCheckoutSheet::build() {
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    // The title starts empty because it depends on the state of the order; refresh() fills it
    // along with the window title.
    m_titleLabel = tight(storeLabel(QString(), 24, QFont::DemiBold, &ThemePalette::text));
    m_titleLabel->setProperty(kHeadingProperty, true);
    header->addWidget(m_titleLabel);
    header->addStretch(1);
    TessivButtonStyle closeStyle;
    closeStyle.round = true;
    auto* close = new TessivButton(QString(), closeStyle);
    close->setSymbol(QStringLiteral("xmark"));
    close->setFixedSize(TessivButtonStyle::kRoundSide, TessivButtonStyle::kRoundSide);
    close->setAccessibleName(L(QStringLiteral("关闭"), m_locale));
    close->setToolTip(L(QStringLiteral("关闭"), m_locale));
    // Connected to reject() rather than dismiss(), so a click follows the same busy rule as
    // Escape.
    connect(close, &QAbstractButton::clicked, this, &StoreCheckoutSheet::reject);
    header->addWidget(close);
    m_close = close;
    body->addLayout(header);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 0, 24, 16);
    column->setSpacing(16);
    // Each call also appends the card to the column, so the place of the call decides where the
    // card stands. The plan's card comes before the notices and the order's card after them.
    const auto makeOverview = [&](std::unique_ptr<Overview>& overview, const QStringList& descriptionLines) {
        overview = std::make_unique<Overview>();
        overview->card = new TessivCard(18);
        auto* card = new QVBoxLayout(overview->card);
        card->setContentsMargins(16, 16, 16, 16);
        card->setSpacing(10);
        // The period and balance lines stand under the name, beside the amount.
        auto* top = row(12);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        // The name may take two lines, so unlike the single-line labels around it it isn't given a
        // tight() height.
        overview->name = new ClampedLabel(QString(), &ThemePalette::text, 2);
        overview->name->setFont(systemFont(16, QFont::DemiBold));
        lines->addWidget(overview->name);
        overview->period = tight(storeLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary));
        lines->addWidget(overview->period);
        overview->balance = tight(storeLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary));
        lines->addWidget(overview->balance);
        // The stretches at the end of both columns keep their lines at the top when one column is
        // taller than the other.
        lines->addStretch(1);
        top->addLayout(lines, 1);
        auto* amounts = new QVBoxLayout;
        amounts->setSpacing(3);
        overview->amount = tight(storeLabel(QString(), 20, QFont::DemiBold, &ThemePalette::text));
        overview->amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        amounts->addWidget(overview->amount, 0, Qt::AlignRight);
        overview->caption =
            tight(storeLabel(L(QStringLiteral("应付金额"), m_locale), 11, QFont::Normal, &ThemePalette::secondary));
        amounts->addWidget(overview->caption, 0, Qt::AlignRight);
        amounts->addStretch(1);
        top->addLayout(amounts);
        card->addLayout(top);
        if (!descriptionLines.isEmpty()) card->addWidget(new StorePlanDescription(descriptionLines, false));
        column->addWidget(overview->card);
    };

    // A plan stays the same while the sheet is up: its card is filled once.
    if (const auto* plan = std::get_if<StorePlanPurchase>(&m_model->purchase())) {
        // Sample plans carry text keys that need a lookup, while a real plan's name and
        // description are shown exactly as received.
        const QString name = plan->isDemo ? L(plan->plan.name, m_locale) : plan->plan.name;
        const QString description = plan->isDemo ? L(plan->plan.content, m_locale) : plan->plan.content;
        makeOverview(m_planOverview, StorePlanContent::lines(description));
        // Without a balance value the card shows no caption and no balance line. When the purchase
        // is an order this block is skipped and m_planOverview stays null, which refresh() checks.
        updateOverview(*m_planOverview, name, plan->period, plan->amount, std::nullopt);
    }

    m_demoNotice = new QWidget;
    auto* demo = row(8);
    m_demoNotice->setLayout(demo);
    demo->addWidget(storeSymbol(QStringLiteral("info.circle"), 13, &ThemePalette::secondary), 0, Qt::AlignTop);
    demo->addWidget(wrappingLabel(L(QStringLiteral("示例套餐只用于预览。"), m_locale), 13, QFont::Normal,
                                  &ThemePalette::secondary),
                    1);
    column->addWidget(m_demoNotice);

    m_balanceNote = wrappingLabel(L(QStringLiteral("创建订单时，会优先使用账户余额抵扣。"), m_locale), 13, QFont::Normal,
                                  &ThemePalette::secondary);
    column->addWidget(m_balanceNote);
    m_blockNotice = tintedNotice(QStringLiteral("clock"), QString(), &ThemePalette::text, &ThemePalette::mint,
                                 QFont::Medium, &m_blockText);
    column->addWidget(m_blockNotice);

    // Built for a plan purchase too, because the sheet moves from the plan's card to this one as
    // soon as the model holds an order.
    makeOverview(m_orderOverview, {});
    m_instructions = wrappingLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary);
    column->addWidget(m_instructions);

    m_paymentOptions = new TessivCard(14);
    auto* options = new QVBoxLayout(m_paymentOptions);
    options->setContentsMargins(14, 14, 14, 14);
    options->setSpacing(8);
    auto* methodRow = row(14);
    auto* methodLabel = storeLabel(L(QStringLiteral("支付方式"), m_locale), 13, QFont::Medium, &ThemePalette::text);
    // The picker carries the same words as its accessible name, so the visible label is marked as
    // decoration.
    methodLabel->setProperty(kDecorationProperty, true);
    methodRow->addWidget(methodLabel);
    methodRow->addSpacing(8);
    methodRow->addStretch(1);
    m_picker = new TessivPicker;
    m_picker->setAccessibleName(L(QStringLiteral("支付方式"), m_locale));
    m_picker->setMinimumWidth(140);
    m_picker->setMaximumWidth(220);
    // The index is turned back into the payment method id stored with the entry, since the model
    // selects by id and knows nothing of the picker's order.
    connect(m_picker, &TessivPicker::activated, this,
            [this](int index) { m_model->setSelectedMethod(m_picker->itemData(index).toLongLong()); });
    methodRow->addWidget(m_picker);
    options->addLayout(methodRow);
    m_fee = tight(storeLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary));
    m_fee->setObjectName(QStringLiteral("checkoutFee"));
    options->addWidget(m_fee);
    column->addWidget(m_paymentOptions);

    // Checking and not confirmed have their own rows because they hold more than a symbol and a
    // text: one has a spinner and a second line, the other a link that asks again.
    m_checking = new QWidget;
    auto* checking = new QVBoxLayout(m_checking);
    checking->setContentsMargins(0, 0, 0, 0);
    checking->setSpacing(5);
    auto* first = row(8);
    auto* spinner = new ProgressSpinner(14);
    spinner->setProperty(kDecorationProperty, true);
    first->addWidget(spinner);
    m_checkingText = tight(storeLabel(QString(), 13, QFont::Medium, &ThemePalette::text));
    first->addWidget(m_checkingText, 1);
    checking->addLayout(first);
    checking->addWidget(wrappingLabel(text(u"关闭此窗口后也会继续查询。", u"Payment checks continue when you close this window."),
                                      13, QFont::Normal, &ThemePalette::secondary));
    column->addWidget(m_checking);

    m_notConfirmed = new QWidget;
    auto* notConfirmed = row(8);
    m_notConfirmed->setLayout(notConfirmed);
    m_notConfirmedText = tight(storeLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary));
    notConfirmed->addWidget(m_notConfirmedText);
    notConfirmed->addStretch(1);
    m_checkAgain = new TextLinkButton(text(u"重新查询", u"Check Again"));
    m_checkAgain->setFont(systemFont(13, QFont::Medium));
    connect(m_checkAgain, &QAbstractButton::clicked, this, [this] { m_model->checkAgain(); });
    notConfirmed->addWidget(m_checkAgain);
    column->addWidget(m_notConfirmed);

    // The labels of the final and unknown states, one each.
    const struct {
        CheckoutStatusPanel panel;
        const char* symbol;
        PaletteColor foreground;
        PaletteColor background;
    } labels[] = {
        {CheckoutStatusPanel::expired, "exclamationmark.circle", &ThemePalette::secondary, &ThemePalette::raised},
        {CheckoutStatusPanel::unknown, "questionmark.circle", &ThemePalette::secondary, &ThemePalette::raised},
        {CheckoutStatusPanel::processing, "clock", &ThemePalette::accent, &ThemePalette::mint},
        {CheckoutStatusPanel::cancelled, "xmark.circle", &ThemePalette::secondary, &ThemePalette::raised},
        {CheckoutStatusPanel::completed, "checkmark.circle.fill", &ThemePalette::accent, &ThemePalette::mint},
        {CheckoutStatusPanel::discounted, "arrow.left.arrow.right", &ThemePalette::secondary, &ThemePalette::raised},
    };
    for (const auto& label : labels) {
        QWidget* notice = tintedNotice(QString::fromLatin1(label.symbol), QString(), label.foreground, label.background,
                                       QFont::Medium);
        // Keyed by the panel's enum value so that updateStatusPanel() can find the one to show by
        // comparing keys. A panel missing from the table, the checking row and the not confirmed
        // row would simply match no notice here.
        m_statusLabels.insert(static_cast<int>(label.panel), notice);
        column->addWidget(notice);
    }

    m_busyRow = new QWidget;
    auto* busy = row(8);
    m_busyRow->setLayout(busy);
    busy->addWidget(new ProgressSpinner(14));
    m_busyText = tight(storeLabel(QString(), 13, QFont::Normal, &ThemePalette::secondary));
    busy->addWidget(m_busyText, 1);
    column->addWidget(m_busyRow);

    m_orderNumber = tight(storeMonospacedLabel(QString(), 12, &ThemePalette::secondary));
    column->addWidget(m_orderNumber);

    m_errorRow = new QWidget;
    auto* error = row(6);
    m_errorRow->setLayout(error);
    auto* symbol = storeSymbol(QStringLiteral("exclamationmark.circle"), 13, &ThemePalette::text);
    symbol->setFixedColor(storeErrorColor());
    error->addWidget(symbol, 0, Qt::AlignTop);
    m_errorText = new QLabel;
    // Plain text, so that angle brackets in a message are shown as they are and not read as rich
    // text.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(systemFont(13, QFont::Normal));
    QPalette errorPalette = m_errorText->palette();
    errorPalette.setColor(QPalette::WindowText, storeErrorColor());
    m_errorText->setPalette(errorPalette);
    m_errorText->setObjectName(QStringLiteral("checkoutError"));
    error->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    // Takes up the spare height, so the visible parts stay together at the top.
    column->addStretch(1);

    // Only the middle of the sheet scrolls; the header above and the footer below stay in view
    // when the content is taller than the fixed height.
    m_scroll = makeScrollArea(content);
    body->addWidget(m_scroll, 1);

    m_footer = new QWidget;
    auto* footer = new QVBoxLayout(m_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addWidget(storeDivider());
    // The buttons sit in a widget of their own so that updateFooter() can disable them together
    // without touching the divider.
    m_footerButtons = new QWidget;
    auto* buttons = new QHBoxLayout(m_footerButtons);
    buttons->setContentsMargins(24, 14, 24, 14);
    buttons->setSpacing(12);
    // Borderless, in the error colour: it only asks, the alert confirms.
    m_cancel = new TextLinkButton(L(QStringLiteral("取消订单"), m_locale), QString(), TextLinkLook{.destructive = true});
    m_cancel->setFont(systemFont(13, QFont::Medium));
    m_cancel->setMinimumHeight(40);
    // The click leads to a question; the order is cancelled from the answer to it in
    // askToCancel().
    connect(m_cancel, &QAbstractButton::clicked, this, &StoreCheckoutSheet::askToCancel);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_primary = new TessivButton(QString(), TessivButtonStyle{true});
    // The answer the sheet opens on, so that Return at once pays.
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, &StoreCheckoutSheet::runPrimary);
    buttons->addWidget(m_primary);
    footer->addWidget(m_footerButtons);
    body->addWidget(m_footer);
}

void StoreCheckoutSheet::updateOverview(Overview& overview, const QString& name, std::optional<PanelPeriod> period,
                                        qint64 amount, std::optional<qint64> balance) {
    setLabelText(overview.name, name);
    setLabelText(overview.amount, yuan(amount, m_locale));
    // The caption marks an order's amount, never a plan's.
    showPart(overview.caption, balance.has_value());
    // When the period is missing the label keeps its old text, which does no harm because the next
    // line hides it. The balance line below works the same way.
    if (period) setLabelText(overview.period, tessiv::title(*period, m_locale));
    showPart(overview.period, period.has_value());
    // A missing balance hides both caption and balance line, 0 shows the caption alone, and 500
    // shows both.
    const bool balanceShown = balance && *balance >= 1;
    if (balanceShown) setLabelText(overview.balance, text(u"已抵扣余额 ", u"Balance applied ") + yuan(*balance, m_locale));
    showPart(overview.balance, balanceShown);
}

// Safe to run at any moment after build(), as it derives everything from the model's present state
// and keeps no record of the previous one. Texts are set before their parts are shown, so a part
// never appears with an old text.
void StoreCheckoutSheet::refresh() {
    const CheckoutFacts current = facts();
    m_title = sheetTitle(current, m_locale);
    setWindowTitle(m_title);
    setLabelText(m_titleLabel, m_title);
    m_close->setEnabled(!current.isBusy);

    const auto* plan = std::get_if<StorePlanPurchase>(&m_model->purchase());
    // The plan's card gives way once the order is loaded, so the two cards are never shown
    // together.
    if (m_planOverview) showPart(m_planOverview->card, plan && !current.order);
    showPart(m_demoNotice, current.isDemoPlan());
    const bool demo = current.isDemoPlan();
    // The notes speak about an order yet to be created. An order number without a loaded order
    // already means that one exists, so it ends the notes as well. Of the two, a block replaces
    // the balance note: they test orderBlock in opposite ways.
    const bool planNote = !demo && !current.order && plan && !current.hasOrderNumber;
    showPart(m_balanceNote, planNote && !current.orderBlock);
    if (planNote && current.orderBlock) setLabelText(m_blockText, detail(*current.orderBlock, m_locale));
    showPart(m_blockNotice, planNote && current.orderBlock.has_value());

    const bool hasOrder = !demo && current.order.has_value();
    showPart(m_orderOverview->card, hasOrder);
    QString instruction;
    bool optionsShown = false;
    if (hasOrder) {
        const PanelOrder& order = *current.order;
        updateOverview(*m_orderOverview, order.planName.value_or(L(QStringLiteral("套餐订单"), m_locale)), order.period,
                       order.amountDue, order.balanceApplied);
        // With a payment already started the user gets an instruction instead of the picker, and
        // for the paid kind neither. Without one, the picker appears if something is left to pay
        // and methods are loaded: an amount due of 0, fully covered by balance for example, needs
        // no method.
        if (showsPaymentSection(current)) {
            if (current.payment) {
                if (current.payment->kind == PanelCheckout::Kind::panelWebsite) {
                    instruction = text(u"请在账户网站打开此订单并完成付款。",
                                       u"Open this order on the account website to finish paying.");
                } else if (current.payment->kind != PanelCheckout::Kind::paid) {
                    instruction = L(QStringLiteral("请在支付页面完成付款。"), m_locale);
                }
            } else {
                optionsShown = order.amountDue >= 1 && !m_model->methods().isEmpty();
            }
        }
        // Called inside this branch because the fee is worked out from the order's amount due.
        updatePaymentOptions(current, order, optionsShown);
    }
    setLabelText(m_instructions, instruction);
    showPart(m_instructions, !instruction.isEmpty());
    showPart(m_paymentOptions, optionsShown);
    updateStatusPanel(current);

    const auto& busy = m_model->busyMessage();
    if (busy) setLabelText(m_busyText, *busy);
    showPart(m_busyRow, !demo && busy.has_value());
    const auto& number = m_model->orderNumber();
    if (number) setLabelText(m_orderNumber, text(u"订单号 ", u"Order ") + *number);
    showPart(m_orderNumber, !demo && number.has_value());
    const auto& error = m_model->errorMessage();
    // The error is a text key and is looked up here, whereas the busy message above is shown as
    // the model supplies it.
    if (error) setLabelText(m_errorText, L(*error, m_locale));
    showPart(m_errorRow, !demo && error.has_value());

    updateFooter(current);
    // The height comes from the facts and not from the layout, so it has to be set again after
    // each change of state. A part that takes more room needs sheetHeight() to allow for it, or
    // the content scrolls.
    setFixedSize(kWidth, sheetHeight(current));
}

void StoreCheckoutSheet::updatePaymentOptions(const CheckoutFacts& facts, const PanelOrder& order, bool shown) {
    if (!shown) return;
    // The entries change only with the methods, so an open list stays open.
    const QList<PanelPaymentMethod>& methods = m_model->methods();
    // m_pickerMethods is the list the picker was last filled from. It must be updated together
    // with the entries, or later refreshes would compare against the wrong list.
    if (methods != m_pickerMethods) {
        m_pickerMethods = methods;
        m_picker->clear();
        for (const PanelPaymentMethod& method : methods) m_picker->addItem(method.name, method.id);
    }
    const auto selected = m_model->selectedMethod();
    // Set on every refresh, since the model may change the selection without changing the methods.
    // With nothing selected the index is -1 and the picker shows no entry as chosen.
    m_picker->setCurrentIndex(selected ? m_picker->findData(QVariant(*selected)) : -1);
    m_picker->setEnabled(!facts.isBusy);
    QString fee;
    // The fee belongs to the chosen method, so without a method the text stays empty and its line
    // is hidden.
    if (const auto method = m_model->method()) fee = feeLine(*method, order.amountDue, m_locale);
    setLabelText(m_fee, fee);
    showPart(m_fee, !fee.isEmpty());
}

void StoreCheckoutSheet::updateStatusPanel(const CheckoutFacts& facts) {
    // A sample plan or a missing order forces none, which hides every status row and notice below.
    const CheckoutStatusPanel panel = facts.order && !facts.isDemoPlan() ? statusPanel(facts) : CheckoutStatusPanel::none;
    m_statusText = checkoutPresentation::statusText(panel, facts, m_locale);
    showPart(m_checking, panel == CheckoutStatusPanel::checking);
    if (panel == CheckoutStatusPanel::checking) setLabelText(m_checkingText, m_statusText);
    showPart(m_notConfirmed, panel == CheckoutStatusPanel::notConfirmed);
    if (panel == CheckoutStatusPanel::notConfirmed) {
        setLabelText(m_notConfirmedText, m_statusText);
        m_checkAgain->setEnabled(!facts.isBusy);
    }
    // At most one notice matches. Going through all of them also hides the one from the previous
    // state, for example processing when the order becomes completed.
    for (auto it = m_statusLabels.cbegin(); it != m_statusLabels.cend(); ++it) {
        const bool shown = it.key() == static_cast<int>(panel);
        if (shown) setLabelText(it.value()->findChild<ThemedLabel*>(), m_statusText);
        showPart(it.value(), shown);
    }
}

void StoreCheckoutSheet::updateFooter(const CheckoutFacts& facts) {
    showPart(m_footer, showsFooter(facts));
    showPart(m_cancel, facts.canCancel);
    // Kept for runPrimary(), so a click does what the button's title said at the last refresh
    // rather than working the action out anew.
    m_primaryAction = primaryAction(facts);
    // With no action the title and style are left alone, as the button is hidden below.
    if (m_primaryAction != CheckoutPrimary::none) {
        if (m_primary->text() != primaryTitle(m_primaryAction, m_locale)) m_primary->setText(primaryTitle(m_primaryAction, m_locale));
        TessivButtonStyle style;
        style.primary = isFilled(m_primaryAction);
        if (m_primary->buttonStyle().primary != style.primary) m_primary->setButtonStyle(style);
        const bool pageButton = m_primaryAction == CheckoutPrimary::reopenPaymentPage ||
                                m_primaryAction == CheckoutPrimary::reopenWebsite;
        // The arrow marks actions that reopen a page outside the sheet. An empty name clears it
        // when the same button moves on to another action.
        m_primary->setSymbol(pageButton ? QStringLiteral("arrow.up.right") : QString());
    }
    showPart(m_primary, m_primaryAction != CheckoutPrimary::none);
    m_footerButtons->setEnabled(!facts.isBusy);
}

// Several titles share one call: reloading the order, loading methods and refreshing the status
// all fetch the details, and completing an order takes the same checkout path as going on to
// payment. The model tells the cases apart by its own state.
void StoreCheckoutSheet::runPrimary() {
    switch (m_primaryAction) {
    case CheckoutPrimary::none:
        return;
    case CheckoutPrimary::createOrder:
        m_model->createOrderAction();
        return;
    case CheckoutPrimary::viewOrders:
        m_model->openOrders();
        return;
    case CheckoutPrimary::reloadOrder:
    case CheckoutPrimary::loadMethods:
    case CheckoutPrimary::refreshStatus:
        m_model->loadDetailsAction();
        return;
    case CheckoutPrimary::completeOrder:
    case CheckoutPrimary::continueToPayment:
        m_model->checkoutAction();
        return;
    case CheckoutPrimary::reopenPaymentPage:
    case CheckoutPrimary::reopenWebsite:
        // The payment is read at the moment of the click; if the model no longer has one, nothing
        // happens.
        if (const auto payment = m_model->payment()) m_model->openPaymentPage(payment->url);
        return;
    }
}

void StoreCheckoutSheet::askToCancel() {
    // One question at a time, and none while a request is running, since the order's state may be
    // about to change.
    if (m_confirmation || m_model->busyMessage()) return;
    // The model is told that the question is open before it appears, and the callback takes that
    // back for either answer. Only a yes goes on to cancel the order.
    m_model->setConfirmCancel(true);
    m_confirmation = openCancelConfirmation(this, m_model->order(), m_locale, [this](bool cancel) {
        m_model->setConfirmCancel(false);
        if (cancel) m_model->cancelOrderAction();
    });
}

// The purchase is an order from the start, so no plan card is built and the notes about creating
// an order never show. That is why the inputs can leave out the way to open the order list and the
// order block.
PendingOrderCheckoutSheet::PendingOrderCheckoutSheet(PanelOrder order, PanelClient client, AccountSession session,
                                                     OrderPaymentMonitor& paymentMonitor, platform::UrlOpener& opener,
                                                     std::optional<QLocale> locale, QWidget* parent)
    : StoreCheckoutSheet(Inputs{std::move(order), std::move(client), std::move(session), &paymentMonitor, {}, std::nullopt},
                         opener, std::move(locale), parent) {}

}  // namespace tessiv
