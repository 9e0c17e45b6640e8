/*
 * Builds a dialog's widgets once and from then on redraws them from a model that holds the form's
 * state. Edits and clicks go to the model through signals; its changed signal comes back to
 * sync(), which sets the page, texts, visibility and enabled flags. build() has to run before
 * applyTheme() and sync(), since both use the widgets it makes. Showing the dialog starts the
 * model. While a submission runs, reject() and closeEvent() do nothing; at other times they lead
 * to the cancel action, which decides whether the dialog goes away.
 */
#include "screens/invite/CommissionActionSheet.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/TabChain.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <limits>

namespace tessiv {

namespace {

constexpr int kMargin = 24;

QLineEdit* makeField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setTextMargins(8, 6, 8, 6);
    return field;
}

// Plain text format makes the label show its string literally: the error label is made here and
// later gets text from the model, where markup in a message would otherwise be rendered.
ThemedLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new ThemedLabel(text, &ThemePalette::secondary, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Members are initialised in the order the class declares them, so the model copies `locale`
// before the last initialiser moves it into m_locale. Declaring m_locale ahead of m_model would
// hand the model a moved-from value.
CommissionActionSheet::CommissionActionSheet(CommissionAction action, PanelDecimal availableCents,
                                             CommissionSheetModel::LoadOptions loadOptions,
                                             CommissionSheetModel::Submit submit, std::function<void()> cancel,
                                             std::optional<QLocale> locale, QWidget* parent)
    : QDialog(parent),
      m_model(new CommissionSheetModel(action, availableCents, std::move(loadOptions), std::move(submit), locale,
                                       this)),
      m_cancelAction(std::move(cancel)),
      m_locale(std::move(locale)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    setWindowTitle(m_model->title());
    build();
    applyTheme();
    sync();
    connect(m_model, &CommissionSheetModel::changed, this, &CommissionActionSheet::sync);
    // Any field other than the amount maps to the account field, so a new Field value needs its
    // own case here.
    connect(m_model, &CommissionSheetModel::focusRequested, this, [this](CommissionSheetModel::Field field) {
        QLineEdit* target = field == CommissionSheetModel::Field::amount ? m_amount : m_account;
        target->setFocus(Qt::OtherFocusReason);
    });
}

QString CommissionActionSheet::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

// Creates the widgets for both actions whatever the model's action is, so sync() and applyTheme()
// can use each pointer without a check; sync() then hides the form that does not apply.
void CommissionActionSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(14);

    auto* title = new ThemedLabel(m_model->title(), &ThemePalette::text, this);
    title->setFont(systemFont(18, QFont::DemiBold));
    title->setAccessibleName(title->text());
    title->setProperty(kHeadingProperty, true);
    layout->addWidget(title);

    // The pages are added in the order loading, failed, loaded, and sync() picks them by the
    // indexes 0, 1 and 2, so a new order here needs the same change there.
    m_options = new QStackedWidget(this);
    // Loading.
    auto* loading = new QWidget(m_options);
    auto* loadingRow = new QHBoxLayout(loading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    auto* loadingSpinner = new ProgressSpinner(14, loading);
    loadingSpinner->setAccessibleName(QString());
    loadingRow->addWidget(loadingSpinner);
    loadingRow->addWidget(secondaryText(text(u"正在加载佣金选项…", u"Loading commission options…"), loading), 1);
    m_options->addWidget(loading);
    // Failed.
    auto* failed = new QWidget(m_options);
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->addWidget(secondaryText(text(u"暂时无法加载佣金选项。", u"Couldn't load commission options."), failed));
    m_retry = new TessivButton(text(u"重试", u"Try Again"), TessivButtonStyle{false}, failed);
    m_retry->setAccessibleName(m_retry->text());
    failedColumn->addWidget(m_retry, 0, Qt::AlignLeft);
    m_options->addWidget(failed);
    // Loaded: the balance, then the action's form.
    auto* loaded = new QWidget(m_options);
    auto* loadedColumn = new QVBoxLayout(loaded);
    loadedColumn->setContentsMargins(0, 0, 0, 0);
    loadedColumn->setSpacing(12);
    auto* balanceRow = new QWidget(loaded);
    auto* balanceLayout = new QHBoxLayout(balanceRow);
    balanceLayout->setContentsMargins(14, 12, 14, 12);
    const QString balanceTitle = text(u"可用佣金", u"Available commission");
    balanceLayout->addWidget(secondaryText(balanceTitle, balanceRow), 1);
    m_balance = new ThemedLabel(QString(), &ThemePalette::text, balanceRow);
    m_balance->setTextFormat(Qt::PlainText);
    balanceLayout->addWidget(m_balance, 0, Qt::AlignRight);
    m_balanceCard = TessivCard::wrap(balanceRow, 10, std::nullopt, loaded);
    loadedColumn->addWidget(m_balanceCard);

    m_transferForm = new QWidget(loaded);
    auto* transfer = new QVBoxLayout(m_transferForm);
    transfer->setContentsMargins(0, 0, 0, 0);
    transfer->addWidget(
        secondaryText(text(u"佣金将划转至账户余额。", u"Commission will be moved to your account balance."), m_transferForm));
    auto* amountRow = new QHBoxLayout;
    m_amount = makeField(text(u"划转金额", u"Transfer amount"), m_transferForm);
    amountRow->addWidget(TessivCard::wrap(m_amount, 8, std::nullopt, m_transferForm), 1);
    m_currency = new ThemedLabel(QString(), &ThemePalette::secondary, m_transferForm);
    m_currency->setTextFormat(Qt::PlainText);
    amountRow->addWidget(m_currency);
    transfer->addLayout(amountRow);
    m_hint = secondaryText(text(u"请填写大于零、不超过可用佣金的金额，最多保留两位小数。",
                                u"Enter an amount above zero and within your available commission, with up to two "
                                u"decimal places."),
                           m_transferForm);
    transfer->addWidget(m_hint);
    loadedColumn->addWidget(m_transferForm);

    m_withdrawalForm = new QWidget(loaded);
    auto* withdrawal = new QVBoxLayout(m_withdrawalForm);
    withdrawal->setContentsMargins(0, 0, 0, 0);
    m_withdrawalsUnavailable =
        secondaryText(text(u"暂时无法提现。", u"Withdrawals are currently unavailable."), m_withdrawalForm);
    withdrawal->addWidget(m_withdrawalsUnavailable);
    m_withdrawalFields = new QWidget(m_withdrawalForm);
    auto* fields = new QVBoxLayout(m_withdrawalFields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    fields->addWidget(secondaryText(text(u"提现申请将以工单形式提交，等待审核。",
                                         u"Your withdrawal request will be submitted as a support ticket for review."),
                                    m_withdrawalFields));
    auto* methodRow = new QHBoxLayout;
    const QString methodTitle = text(u"收款方式", u"Payment method");
    methodRow->addWidget(secondaryText(methodTitle, m_withdrawalFields));
    m_method = new TessivPicker(m_withdrawalFields);
    m_method->setAccessibleName(methodTitle);
    methodRow->addWidget(m_method, 1);
    fields->addLayout(methodRow);
    m_account = makeField(text(u"收款账号", u"Payment account"), m_withdrawalFields);
    // The panel sets no limit on the account, so neither does the field.
    m_account->setMaxLength(std::numeric_limits<int>::max());
    fields->addWidget(TessivCard::wrap(m_account, 8, std::nullopt, m_withdrawalFields));
    withdrawal->addWidget(m_withdrawalFields);
    loadedColumn->addWidget(m_withdrawalForm);
    m_options->addWidget(loaded);
    layout->addWidget(m_options);

    m_error = secondaryText(QString(), this);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_cancel = new TessivButton(text(u"取消", u"Cancel"), TessivButtonStyle{false}, this);
    m_submit = new TessivButton(QString(), TessivButtonStyle{true}, this);
    for (QPushButton* button : {m_cancel, static_cast<QPushButton*>(m_submit)}) buttons->addWidget(button);
    m_cancel->setAccessibleName(m_cancel->text());
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Tab reads the sheet top to bottom: a field wrapped in its card after
    // it was made would stand last otherwise.
    chainTabStops({m_retry, m_amount, m_method, m_account, m_cancel, m_submit});

    connect(m_retry, &QPushButton::clicked, m_model, &CommissionSheetModel::retryOptions);
    connect(m_amount, &QLineEdit::textChanged, m_model, &CommissionSheetModel::setAmount);
    connect(m_account, &QLineEdit::textChanged, m_model, &CommissionSheetModel::setAccount);
    connect(m_method, &TessivPicker::currentTextChanged, this, [this](const QString& method) {
        // The index is -1 while nothing is selected, and the text is then empty; passing that on
        // would overwrite the form's method with an empty string.
        if (m_method->currentIndex() >= 0) m_model->setMethod(method);
    });
    // Goes through the same reject() that QDialog calls for Escape, so both share the check for a
    // running submission.
    connect(m_cancel, &QPushButton::clicked, this, &CommissionActionSheet::reject);
    connect(m_submit, &QPushButton::clicked, m_model, &CommissionSheetModel::beginSubmission);
}

void CommissionActionSheet::applyTheme() {
    const ThemePalette theme = ThemeContext::palette(this);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, theme.canvas);
    palette.setColor(QPalette::WindowText, theme.text);
    setPalette(palette);
    setAutoFillBackground(true);
    TessivCard::styleField(m_amount, theme);
    TessivCard::styleField(m_account, theme);
}

bool CommissionActionSheet::event(QEvent* event) {
    // A theme change can arrive while the constructor is still running, before build() has made
    // the amount field that applyTheme() hands on. The event goes on to QDialog in either case.
    if (ThemeContext::affectsPalette(event) && m_amount != nullptr) applyTheme();
    return QDialog::event(event);
}

void CommissionActionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Called on each show event, not once in the constructor, so hiding and showing the sheet
    // again reaches start() a second time.
    m_model->start();
}

// Ignoring the event keeps the window open while a submission runs. Otherwise
// QDialog::closeEvent() calls reject() on a visible dialog, so the title bar's close button also
// runs the cancel action, and the dialog stays if that action leaves it visible.
void CommissionActionSheet::closeEvent(QCloseEvent* event) {
    if (m_model->isSubmitting()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Does not call QDialog::reject(), so the dialog is not hidden here and finished() is not emitted;
// taking it down is left to the cancel action. With an empty function nothing happens.
void CommissionActionSheet::reject() {
    if (m_model->isSubmitting()) return;
    if (m_cancelAction) m_cancelAction();
}

// isHidden() tells whether the label itself was hidden, while isVisible() would also be false when
// the dialog has not been shown yet. The text can thus be read before the first show.
QString CommissionActionSheet::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

QString CommissionActionSheet::hintText() const {
    // The label's own flag says nothing about a hidden parent, so the form is checked as well: in
    // a withdrawal the hint may be unhidden inside the hidden transfer form.
    return m_hint->isHidden() || m_transferForm->isHidden() ? QString() : m_hint->text();
}

QString CommissionActionSheet::balanceText() const { return m_balance->text(); }

// Copies the model's state to the widgets and may run any number of times. The amount and account
// texts are not written back, as the line edits are their source; rewriting them could move the
// cursor while the user types.
void CommissionActionSheet::sync() {
    const CommissionSheetModel& model = *m_model;
    const bool submitting = model.isSubmitting();
    switch (model.optionsState()) {
    case CommissionSheetModel::OptionsState::loading: m_options->setCurrentIndex(0); break;
    case CommissionSheetModel::OptionsState::failed: m_options->setCurrentIndex(1); break;
    case CommissionSheetModel::OptionsState::loaded: m_options->setCurrentIndex(2); break;
    }
    const bool transfer = model.action() == CommissionAction::transfer;
    m_transferForm->setVisible(transfer);
    m_withdrawalForm->setVisible(!transfer);
    if (const auto& options = model.options()) {
        m_balance->setText(model.balanceText());
        m_balance->setAccessibleName(m_balance->text());
        // Read as one element: the title and the amount.
        m_balanceCard->setAccessibleName(
            text(u"可用佣金", u"Available commission") + u' ' + m_balance->text());
        m_currency->setText(options->currencyCode);
        QStringList methods;
        for (int i = 0; i < m_method->count(); ++i) methods << m_method->itemText(i);
        // Refilling drops the selection, so it is done for a changed list and skipped when the
        // methods are the same.
        if (methods != options->withdrawalMethods) {
            // Clearing and refilling changes the current text, and addItems() on an empty picker
            // selects the first entry. With methods A and B and B in the form, unblocked signals
            // would send A to setMethod() and lose the user's choice. The index is 0 after the
            // refill, and the step below moves it to 1.
            const QSignalBlocker block(m_method);
            m_method->clear();
            m_method->addItems(options->withdrawalMethods);
        }
        // indexOf() gives -1 when the form's method is not in the list, and setting that clears
        // the picker's selection.
        const int index = options->withdrawalMethods.indexOf(model.form().method);
        if (index != m_method->currentIndex()) {
            const QSignalBlocker block(m_method);
            m_method->setCurrentIndex(index);
        }
    }
    m_withdrawalsUnavailable->setVisible(model.withdrawalsUnavailable());
    m_withdrawalFields->setVisible(!model.withdrawalsUnavailable());
    m_hint->setVisible(model.showsAmountHint());
    m_amount->setEnabled(!submitting);
    m_withdrawalFields->setEnabled(!submitting);

    const auto& error = model.submissionError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());

    m_cancel->setEnabled(!submitting);
    // While the options load or after they failed, the submit button is gone and Cancel is what
    // remains of the row.
    m_submit->setVisible(model.optionsState() == CommissionSheetModel::OptionsState::loaded);
    m_submit->setEnabled(model.canSubmit());
    m_submit->setText(model.submitTitle());
    m_submit->setAccessibleName(m_submit->text());
    // The progress indicator leads the submit button's own label.
    m_submit->setBusy(submitting);
}

}  // namespace tessiv
