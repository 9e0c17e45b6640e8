#include "screens/store/StoreCheckoutSheet.h"

#include "screens/store/StorePlanCard.h"
#include "screens/store/StorePlanContent.h"
#include "screens/store/StoreWidgets.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FittingLabel.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessiv {

namespace {

using namespace checkoutPresentation;

// The round close button of the header.
class CloseButton final : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette theme = ThemeContext::palette(this);
        painter.setOpacity(TessivButtonStyle::opacity(isEnabled(), isDown()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.raised);
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        SymbolIcon::paint(painter, QStringLiteral("xmark"), QRectF(10, 10, 12, 12), theme.secondary);
    }
    bool event(QEvent* event) override {
        if (ThemeContext::affectsPalette(event)) update();
        return QAbstractButton::event(event);
    }
};

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A symbol and a text on a rounded tint.
QWidget* tintedNotice(const QString& symbol, const QString& text, PaletteColor foreground, PaletteColor background,
                      QFont::Weight weight) {
    auto* panel = new StoreTintPanel(10, background, 1.0);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    layout->addWidget(new StoreSymbol(symbol, 13, foreground), 0, Qt::AlignTop);
    auto* label = storeLabel(text, 13, weight, foreground);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return panel;
}

}  // namespace

StoreCheckoutSheet::StoreCheckoutSheet(Inputs inputs, platform::UrlOpener& opener, std::optional<QLocale> locale,
                                       QWidget* parent)
    : QDialog(parent), m_locale(locale.value_or(AppLocalization::locale())) {
    registerStoreSymbols();
    CheckoutModel::Inputs modelInputs{std::move(inputs.purchase), std::move(inputs.client), std::move(inputs.session),
                                      inputs.paymentMonitor,       std::move(inputs.openOrders), inputs.orderBlock,
                                      m_locale,                    &opener};
    m_model = std::make_unique<CheckoutModel>(std::move(modelInputs));
    setWindowModality(Qt::WindowModal);
    setModal(true);
    setObjectName(QStringLiteral("storeCheckoutSheet"));
    setAutoFillBackground(true);

    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);

    connect(m_model.get(), &CheckoutModel::changed, this, &StoreCheckoutSheet::rebuild);
    connect(m_model.get(), &CheckoutModel::dismissRequested, this, &StoreCheckoutSheet::dismiss);
    // However the sheet closes, its work stops with it.
    connect(this, &QDialog::finished, this, [this] { m_model->close(); });
    rebuild();
}

StoreCheckoutSheet::~StoreCheckoutSheet() {
    if (m_model) m_model->close();
}

QString StoreCheckoutSheet::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QString StoreCheckoutSheet::title() const { return m_title; }

void StoreCheckoutSheet::reject() {
    if (m_model->busyMessage()) return;
    QDialog::reject();
}

void StoreCheckoutSheet::dismiss() {
    if (m_closing) return;
    m_closing = true;
    if (m_confirmation) m_confirmation->close();
    QDialog::done(QDialog::Rejected);
}

void StoreCheckoutSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_model->appear();
}

void StoreCheckoutSheet::closeEvent(QCloseEvent* event) {
    if (m_model->busyMessage() && !m_closing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool StoreCheckoutSheet::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event) || event->type() == QEvent::Show) {
        QPalette p = palette();
        p.setColor(QPalette::Window, ThemeContext::palette(this).canvas);
        setPalette(p);
    }
    return QDialog::event(event);
}

void StoreCheckoutSheet::rebuild() {
    const CheckoutFacts current = facts();
    m_title = sheetTitle(current, m_locale);
    setWindowTitle(m_title);

    // The old parts go once the event that changed them is done (a button
    // may be in the middle of its own click).
    for (QWidget* old : {m_header, m_content, m_footer}) {
        if (!old) continue;
        old->hide();
        m_body->removeWidget(old);
        old->deleteLater();
    }
    m_primary = nullptr;
    m_cancel = nullptr;
    m_picker = nullptr;
    m_footer = nullptr;
    m_statusText.clear();

    m_header = new QWidget;
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(24, 24, 24, 24);
    auto* title = storeLabel(m_title, 24, QFont::DemiBold, &ThemePalette::text);
    title->setProperty(kHeadingProperty, true);
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new CloseButton;
    close->setAccessibleName(L(QStringLiteral("关闭"), m_locale));
    close->setToolTip(L(QStringLiteral("关闭"), m_locale));
    close->setEnabled(!current.isBusy);
    connect(close, &QAbstractButton::clicked, this, &StoreCheckoutSheet::reject);
    header->addWidget(close);
    m_close = close;
    m_body->addWidget(m_header);

    auto* inner = buildContent(current);
    auto* scroll = makeScrollArea(inner);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_content = scroll;
    m_body->addWidget(m_content, 1);

    if (showsFooter(current)) {
        m_footer = buildFooter(current);
        m_body->addWidget(m_footer);
    }
    setFixedSize(kWidth, sheetHeight(current));
}

QWidget* StoreCheckoutSheet::buildContent(const CheckoutFacts& facts) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 0, 24, 16);
    column->setSpacing(16);
    const auto* plan = std::get_if<StorePlanPurchase>(&m_model->purchase());
    if (plan && !facts.order) {
        const QString name = plan->isDemo ? L(plan->plan.name, m_locale) : plan->plan.name;
        const QString description = plan->isDemo ? L(plan->plan.content, m_locale) : plan->plan.content;
        column->addWidget(
            buildOverview(name, plan->period, plan->amount, std::nullopt, StorePlanContent::lines(description)));
    }
    if (facts.isDemoPlan()) {
        auto* notice = new QWidget;
        auto* layout = row(8);
        notice->setLayout(layout);
        layout->addWidget(new StoreSymbol(QStringLiteral("info.circle"), 13, &ThemePalette::secondary), 0, Qt::AlignTop);
        auto* label = storeLabel(L(QStringLiteral("示例套餐只用于预览。"), m_locale), 13, QFont::Normal,
                                 &ThemePalette::secondary);
        label->setWordWrap(true);
        layout->addWidget(label, 1);
        column->addWidget(notice);
        column->addStretch(1);
        return content;
    }

    if (!facts.order) {
        if (plan && !facts.hasOrderNumber) {
            if (!facts.orderBlock) {
                auto* note = storeLabel(L(QStringLiteral("创建订单时，会优先使用账户余额抵扣。"), m_locale), 13,
                                        QFont::Normal, &ThemePalette::secondary);
                note->setWordWrap(true);
                column->addWidget(note);
            } else {
                column->addWidget(tintedNotice(QStringLiteral("clock"), detail(*facts.orderBlock, m_locale),
                                               &ThemePalette::text, &ThemePalette::mint, QFont::Medium));
            }
        }
    } else {
        const PanelOrder& order = *facts.order;
        column->addWidget(buildOverview(order.planName.value_or(L(QStringLiteral("套餐订单"), m_locale)), order.period,
                                        order.amountDue, order.balanceApplied, {}));
        if (showsPaymentSection(facts)) {
            if (facts.payment) {
                QString instruction;
                if (facts.payment->kind == PanelCheckout::Kind::panelWebsite) {
                    instruction = text(u"请在账户网站打开此订单并完成付款。",
                                       u"Open this order on the account website to finish paying.");
                } else if (facts.payment->kind != PanelCheckout::Kind::paid) {
                    instruction = L(QStringLiteral("请在支付页面完成付款。"), m_locale);
                }
                if (!instruction.isEmpty()) {
                    auto* label = storeLabel(instruction, 13, QFont::Normal, &ThemePalette::secondary);
                    label->setWordWrap(true);
                    column->addWidget(label);
                }
            } else if (order.amountDue >= 1 && !m_model->methods().isEmpty()) {
                column->addWidget(buildPaymentOptions(order));
            }
        }
        if (QWidget* status = buildStatusPanel(facts)) column->addWidget(status);
    }

    if (const auto& busy = m_model->busyMessage()) {
        auto* busyRow = new QWidget;
        auto* layout = row(8);
        busyRow->setLayout(layout);
        layout->addWidget(new ProgressSpinner(14));
        layout->addWidget(storeLabel(*busy, 13, QFont::Normal, &ThemePalette::secondary), 1);
        column->addWidget(busyRow);
    }
    if (const auto& number = m_model->orderNumber()) {
        column->addWidget(storeMonospacedLabel(text(u"订单号 ", u"Order ") + *number, 12, &ThemePalette::secondary));
    }
    if (const auto& error = m_model->errorMessage()) {
        auto* errorRow = new QWidget;
        auto* layout = row(6);
        errorRow->setLayout(layout);
        auto* symbol = new StoreSymbol(QStringLiteral("exclamationmark.circle"), 13, &ThemePalette::text);
        symbol->setFixedColor(storeErrorColor());
        layout->addWidget(symbol, 0, Qt::AlignTop);
        auto* label = new QLabel(L(*error, m_locale));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(systemFont(13, QFont::Normal));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, storeErrorColor());
        label->setPalette(p);
        label->setObjectName(QStringLiteral("checkoutError"));
        layout->addWidget(label, 1);
        column->addWidget(errorRow);
    }
    column->addStretch(1);
    return content;
}

QWidget* StoreCheckoutSheet::buildOverview(const QString& name, std::optional<PanelPeriod> period, qint64 amount,
                                           std::optional<qint64> balance, const QStringList& descriptionLines) {
    auto* card = new TessivCard(18);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* top = row(12);
    auto* nameLabel = new ClampedLabel(name, &ThemePalette::text, 2);
    nameLabel->setFont(systemFont(16, QFont::DemiBold));
    top->addWidget(nameLabel, 1, Qt::AlignTop);
    auto* amounts = new QVBoxLayout;
    amounts->setSpacing(3);
    auto* amountLabel = storeLabel(yuan(amount, m_locale), 20, QFont::DemiBold, &ThemePalette::text);
    amountLabel->setAlignment(Qt::AlignRight);
    amounts->addWidget(amountLabel, 0, Qt::AlignRight);
    if (balance) {
        amounts->addWidget(storeLabel(L(QStringLiteral("应付金额"), m_locale), 11, QFont::Normal, &ThemePalette::secondary),
                           0, Qt::AlignRight);
    }
    top->addLayout(amounts);
    column->addLayout(top);
    if (period) column->addWidget(storeLabel(tessiv::title(*period, m_locale), 13, QFont::Normal, &ThemePalette::secondary));
    if (balance && *balance >= 1) {
        column->addWidget(storeLabel(text(u"已抵扣余额 ", u"Balance applied ") + yuan(*balance, m_locale), 13,
                                     QFont::Normal, &ThemePalette::secondary));
    }
    if (!descriptionLines.isEmpty()) column->addWidget(new StorePlanDescription(descriptionLines, false));
    return card;
}

QWidget* StoreCheckoutSheet::buildPaymentOptions(const PanelOrder& order) {
    auto* card = new TessivCard(14);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* methodRow = row(14);
    auto* label = storeLabel(L(QStringLiteral("支付方式"), m_locale), 13, QFont::Medium, &ThemePalette::text);
    label->setProperty(kDecorationProperty, true);
    methodRow->addWidget(label);
    methodRow->addSpacing(8);
    methodRow->addStretch(1);
    m_picker = new QComboBox;
    m_picker->setAccessibleName(L(QStringLiteral("支付方式"), m_locale));
    m_picker->setMinimumWidth(140);
    m_picker->setMaximumWidth(220);
    for (const PanelPaymentMethod& method : m_model->methods()) m_picker->addItem(method.name, method.id);
    const int selected = m_picker->findData(m_model->selectedMethod() ? QVariant(*m_model->selectedMethod()) : QVariant());
    m_picker->setCurrentIndex(selected);
    m_picker->setEnabled(!m_model->busyMessage());
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (!m_picker) return;
        m_model->setSelectedMethod(m_picker->itemData(index).toLongLong());
    });
    methodRow->addWidget(m_picker);
    column->addLayout(methodRow);
    if (const auto method = m_model->method()) {
        const QString fee = feeLine(*method, order.amountDue, m_locale);
        if (!fee.isEmpty()) {
            auto* feeLabel = storeLabel(fee, 13, QFont::Normal, &ThemePalette::secondary);
            feeLabel->setObjectName(QStringLiteral("checkoutFee"));
            column->addWidget(feeLabel);
        }
    }
    return card;
}

QWidget* StoreCheckoutSheet::buildStatusPanel(const CheckoutFacts& facts) {
    const CheckoutStatusPanel panel = statusPanel(facts);
    m_statusText = checkoutPresentation::statusText(panel, facts, m_locale);
    switch (panel) {
    case CheckoutStatusPanel::none:
        return nullptr;
    case CheckoutStatusPanel::checking: {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        auto* first = row(8);
        auto* spinner = new ProgressSpinner(14);
        spinner->setProperty(kDecorationProperty, true);
        first->addWidget(spinner);
        first->addWidget(storeLabel(m_statusText, 13, QFont::Medium, &ThemePalette::text), 1);
        column->addLayout(first);
        column->addWidget(storeLabel(text(u"关闭此窗口后也会继续查询。", u"Payment checks continue when you close this window."),
                                     13, QFont::Normal, &ThemePalette::secondary));
        return box;
    }
    case CheckoutStatusPanel::notConfirmed: {
        auto* box = new QWidget;
        auto* layout = row(8);
        box->setLayout(layout);
        layout->addWidget(storeLabel(m_statusText, 13, QFont::Normal, &ThemePalette::secondary));
        layout->addStretch(1);
        auto* again = new QPushButton(text(u"重新查询", u"Check Again"));
        again->setFlat(true);
        again->setCursor(Qt::PointingHandCursor);
        QPalette p = again->palette();
        p.setColor(QPalette::ButtonText, ThemeContext::palette(this).accent);
        again->setPalette(p);
        again->setEnabled(!m_model->busyMessage());
        connect(again, &QPushButton::clicked, this, [this] { m_model->checkAgain(); });
        layout->addWidget(again);
        return box;
    }
    case CheckoutStatusPanel::expired:
        return tintedNotice(QStringLiteral("exclamationmark.circle"), m_statusText, &ThemePalette::secondary,
                            &ThemePalette::raised, QFont::Medium);
    case CheckoutStatusPanel::unknown:
        return tintedNotice(QStringLiteral("questionmark.circle"), m_statusText, &ThemePalette::secondary,
                            &ThemePalette::raised, QFont::Medium);
    case CheckoutStatusPanel::processing:
        return tintedNotice(QStringLiteral("clock"), m_statusText, &ThemePalette::accent, &ThemePalette::mint,
                            QFont::Medium);
    case CheckoutStatusPanel::cancelled:
        return tintedNotice(QStringLiteral("xmark.circle"), m_statusText, &ThemePalette::secondary,
                            &ThemePalette::raised, QFont::Medium);
    case CheckoutStatusPanel::completed:
        return tintedNotice(QStringLiteral("checkmark.circle.fill"), m_statusText, &ThemePalette::accent,
                            &ThemePalette::mint, QFont::Medium);
    case CheckoutStatusPanel::discounted:
        return tintedNotice(QStringLiteral("arrow.left.arrow.right"), m_statusText, &ThemePalette::secondary,
                            &ThemePalette::raised, QFont::Medium);
    }
    return nullptr;
}

QWidget* StoreCheckoutSheet::buildFooter(const CheckoutFacts& facts) {
    auto* footer = new QWidget;
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(storeDivider());
    auto* buttons = new QWidget;
    auto* layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->setSpacing(12);
    if (facts.canCancel) {
        m_cancel = new QPushButton(L(QStringLiteral("取消订单"), m_locale));
        m_cancel->setFlat(true);
        m_cancel->setFont(systemFont(13, QFont::Medium));
        m_cancel->setMinimumHeight(40);
        m_cancel->setCursor(Qt::PointingHandCursor);
        QPalette p = m_cancel->palette();
        p.setColor(QPalette::ButtonText, storeErrorColor());
        m_cancel->setPalette(p);
        connect(m_cancel, &QPushButton::clicked, this, &StoreCheckoutSheet::askToCancel);
        layout->addWidget(m_cancel);
    }
    layout->addStretch(1);
    const CheckoutPrimary action = primaryAction(facts);
    if (action != CheckoutPrimary::none) {
        m_primary = new TessivButton(primaryTitle(action, m_locale), TessivButtonStyle{isFilled(action)});
        connect(m_primary, &QPushButton::clicked, this, [this, action] { runPrimary(action); });
        layout->addWidget(m_primary);
    }
    buttons->setEnabled(!facts.isBusy);
    column->addWidget(buttons);
    return footer;
}

void StoreCheckoutSheet::runPrimary(CheckoutPrimary action) {
    switch (action) {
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
        if (const auto payment = m_model->payment()) m_model->openPaymentPage(payment->url);
        return;
    }
}

void StoreCheckoutSheet::askToCancel() {
    if (m_confirmation || m_model->busyMessage()) return;
    m_model->setConfirmCancel(true);
    m_confirmation = openCancelConfirmation(this, m_model->order(), m_locale, [this](bool cancel) {
        m_model->setConfirmCancel(false);
        if (cancel) m_model->cancelOrderAction();
    });
}

PendingOrderCheckoutSheet::PendingOrderCheckoutSheet(PanelOrder order, PanelClient client, AccountSession session,
                                                     OrderPaymentMonitor& paymentMonitor, platform::UrlOpener& opener,
                                                     std::optional<QLocale> locale, QWidget* parent)
    : StoreCheckoutSheet(Inputs{std::move(order), std::move(client), std::move(session), &paymentMonitor, {}, std::nullopt},
                         opener, std::move(locale), parent) {}

}  // namespace tessiv
