/*
 * Holds the state behind the commission sheet: it loads the options, keeps the form's input and
 * sends the submission through the closures it was given. start() sets off the load; until that
 * succeeds submission() answers nothing and beginSubmission() has no effect. The send runs in a
 * task of its own, and finishSubmission() turns a failure into a message and decides whether
 * another try is allowed. Each change of state ends in changed().
 */
#include "screens/invite/CommissionSheetModel.h"

#include "async/TaskHandle.h"
#include "screens/invite/CommissionMoney.h"
#include "ui/Localization.h"

#include <QPointer>

namespace tessiv {

CommissionSheetModel::CommissionSheetModel(CommissionAction action, PanelDecimal availableCents,
                                           LoadOptions loadOptions, Submit submit, std::optional<QLocale> locale,
                                           QObject* parent)
    : QObject(parent),
      m_form{action, availableCents, {}, {}, {}},
      m_loadOptions(std::move(loadOptions)),
      m_submit(std::move(submit)),
      m_locale(std::move(locale)),
      m_optionsTask([self = QPointer<CommissionSheetModel>(this)](int revision, std::stop_token token) {
          return self ? self->loadOptions(revision, token) : []() -> QCoro::Task<void> { co_return; }();
      }) {}

void CommissionSheetModel::start() {
    // Once a key is set, further calls do nothing, so start() may be called repeatedly.
    if (!m_optionsTask.key()) m_optionsTask.setKey(m_optionsRevision);
}

void CommissionSheetModel::retryOptions() {
    // The revision serves only as the task's key; raising it makes the retry differ from the load
    // that failed.
    ++m_optionsRevision;
    m_optionsState = OptionsState::loading;
    Q_EMIT changed();
    m_optionsTask.setKey(m_optionsRevision);
}

QCoro::Task<void> CommissionSheetModel::loadOptions(int, std::stop_token token) {
    QPointer<CommissionSheetModel> self(this);
    m_optionsState = OptionsState::loading;
    Q_EMIT changed();
    std::optional<PanelCommissionOptions> loaded;
    try {
        // The closure is copied into this frame: the model may go away while
        // the load runs.
        const LoadOptions loader = m_loadOptions;
        auto load = loader(token);
        loaded = co_await std::move(load);
    } catch (...) {
        // The reason of a failed load is not shown.
    }
    // self is checked before any member is used, because the model may have been destroyed during
    // the await.
    if (token.stop_requested() || !self) co_return;
    if (!loaded) {
        m_optionsState = OptionsState::failed;
        Q_EMIT changed();
        co_return;
    }
    m_options = std::move(loaded);
    m_optionsState = OptionsState::loaded;
    // value(0) gives an empty string when the panel offers no method, where indexing would be out
    // of range.
    m_form.method = m_options->withdrawalMethods.value(0);
    Q_EMIT changed();
    // The focus request follows changed(), so listeners have heard of the loaded options by then.
    // When withdrawals are closed or have no method, no field is given the focus.
    if (m_form.action == CommissionAction::transfer) {
        Q_EMIT focusRequested(Field::amount);
    } else if (!m_options->withdrawalsClosed && !m_options->withdrawalMethods.isEmpty()) {
        Q_EMIT focusRequested(Field::account);
    }
}

void CommissionSheetModel::setAmount(const QString& text) {
    // Unchanged text emits nothing, so a field that writes its text back on changed() does not
    // start a loop.
    if (m_form.amount == text) return;
    m_form.amount = text;
    Q_EMIT changed();
}

void CommissionSheetModel::setMethod(const QString& method) {
    if (m_form.method == method) return;
    m_form.method = method;
    Q_EMIT changed();
}

void CommissionSheetModel::setAccount(const QString& text) {
    if (m_form.account == text) return;
    m_form.account = text;
    Q_EMIT changed();
}

std::optional<CommissionSubmission> CommissionSheetModel::submission() const {
    // The form is checked against the panel's options, so nothing can be submitted before they are
    // loaded.
    if (m_optionsState != OptionsState::loaded || !m_options) return std::nullopt;
    return m_form.submission(*m_options, m_locale);
}

void CommissionSheetModel::beginSubmission() {
    // A running send blocks a second one, and so does an expired session or an unconfirmed
    // outcome, where sending again could move the same money twice.
    if (m_isSubmitting || m_needsVerification) return;
    const auto sending = submission();
    if (!sending) return;
    m_isSubmitting = true;
    m_submissionError.reset();
    Q_EMIT changed();
    // The request is not tied to the sheet: it runs to its end even when the
    // sheet closes meanwhile, and only a living model hears how it went.
    platform::TaskHandle::start([self = QPointer<CommissionSheetModel>(this), submit = m_submit,
                                 sent = *sending](std::stop_token) -> QCoro::Task<void> {
        // The outcome is carried as a value: a null pointer means the request succeeded. The task
        // works on its own copies of the closure and the submission, and needs the model only for
        // the report at the end.
        std::exception_ptr failure;
        try {
            auto request = submit(sent);
            co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) self->finishSubmission(failure, sent);
    });
}

void CommissionSheetModel::finishSubmission(const std::exception_ptr& failure, const CommissionSubmission& sent) {
    m_isSubmitting = false;
    if (failure) {
        const SubmissionIssue issue = SubmissionIssue::classify(failure);
        const auto* withdrawal = std::get_if<CommissionWithdrawal>(&sent);
        switch (issue.kind) {
        case SubmissionIssue::Kind::rejected:
            // A refusal that quotes the payout account is not repeated back.
            if (withdrawal && !withdrawal->account.isEmpty() &&
                issue.rejection.contains(withdrawal->account, Qt::CaseSensitive)) {
                m_submissionError = text(u"提现申请未通过，请检查收款信息。",
                                         u"Your withdrawal request was declined. Check your payment details.");
            } else {
                // A refusal leaves m_needsVerification alone, so the user can correct the form and
                // submit again.
                m_submissionError = L(issue.rejection, m_locale);
            }
            break;
        case SubmissionIssue::Kind::expired:
            m_needsVerification = true;
            m_submissionError = text(u"登录已过期，请重新登录。", u"Your session expired. Sign in again.");
            break;
        case SubmissionIssue::Kind::unconfirmed:
            // The request may have taken effect although no clear answer came back, so the user is
            // sent to check first and further sends are blocked.
            m_needsVerification = true;
            m_submissionError =
                withdrawal ? text(u"无法确认提现申请是否提交成功，请先在账户网站查看工单。",
                                  u"We couldn't confirm your withdrawal request. Check your support tickets on the "
                                  u"account website first.")
                           : text(u"无法确认划转结果，请先核对佣金和账户余额。",
                                  u"The transfer result couldn't be confirmed. Check your commission and account "
                                  u"balances first.");
            break;
        }
    }
    Q_EMIT changed();
}

// Both arguments must be null-terminated, since fromUtf16() is given no length.
QString CommissionSheetModel::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

QString CommissionSheetModel::title() const {
    return m_form.action == CommissionAction::transfer ? text(u"佣金划转", u"Transfer Commission")
                                                       : text(u"佣金提现", u"Withdraw Commission");
}

QString CommissionSheetModel::submitTitle() const {
    if (m_isSubmitting) return text(u"正在提交…", u"Submitting…");
    return m_form.action == CommissionAction::withdraw ? text(u"提交提现申请", u"Submit Withdrawal Request")
                                                       : text(u"确认划转", u"Confirm Transfer");
}

QString CommissionSheetModel::balanceText() const {
    // CNY stands in until the loaded options name the currency.
    const QString currency = m_options ? m_options->currencyCode : QStringLiteral("CNY");
    // Rounding toward zero shows 1234.9 cents as 12.34, where rounding to the nearest cent would
    // give 12.35.
    return commissionMoney(m_form.availableCents, currency, m_locale, MoneyRounding::towardZero);
}

bool CommissionSheetModel::showsAmountHint() const { return m_form.showsAmountHint(m_locale); }

bool CommissionSheetModel::withdrawalsUnavailable() const {
    // Options that have not loaded also count as unavailable, so this is true while the load runs
    // or after it fails.
    return !m_options || m_options->withdrawalsClosed || m_options->withdrawalMethods.isEmpty();
}

}  // namespace tessiv
