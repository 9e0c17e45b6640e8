#pragma once

#include "panel/PanelInvite.h"
#include "screens/invite/CommissionAction.h"
#include "screens/invite/CommissionForm.h"
#include "screens/support/SubmissionIssue.h"
#include "ui/KeyedTask.h"

#include <QLocale>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessiv {

// The state of one presentation of the commission sheet, free of widgets:
// the options load with its retry, the form, and one submission at a time
// whose failure is a refusal (correct and send again), an expired session
// or an unconfirmed outcome (both lock the sheet until it closes).
class CommissionSheetModel final : public QObject {
    Q_OBJECT

public:
    using LoadOptions = std::function<QCoro::Task<PanelCommissionOptions>(std::stop_token)>;
    using Submit = std::function<QCoro::Task<void>(CommissionSubmission)>;

    enum class OptionsState { loading, loaded, failed };
    enum class Field { amount, account };

    CommissionSheetModel(CommissionAction action, PanelDecimal availableCents, LoadOptions loadOptions, Submit submit,
                         std::optional<QLocale> locale = std::nullopt, QObject* parent = nullptr);

    // Starts the first options load (when the sheet is shown); later calls
    // keep the running or finished one.
    void start();
    // "Try Again" after a failed load: a new load; typed text stays.
    void retryOptions();

    CommissionAction action() const { return m_form.action; }
    const PanelDecimal& availableCents() const { return m_form.availableCents; }
    OptionsState optionsState() const { return m_optionsState; }
    const std::optional<PanelCommissionOptions>& options() const { return m_options; }
    int optionsRevision() const { return m_optionsRevision; }
    const CommissionForm& form() const { return m_form; }
    bool isSubmitting() const { return m_isSubmitting; }
    bool needsVerification() const { return m_needsVerification; }
    const std::optional<QString>& submissionError() const { return m_submissionError; }
    const std::optional<QLocale>& locale() const { return m_locale; }

    void setAmount(const QString& text);
    void setMethod(const QString& method);
    void setAccount(const QString& text);

    // What Submit would send now, or none.
    std::optional<CommissionSubmission> submission() const;
    bool canSubmit() const { return !m_isSubmitting && !m_needsVerification && submission().has_value(); }
    // Sends the form when it may; does nothing otherwise.
    void beginSubmission();

    // The texts the sheet shows.
    QString title() const;
    QString submitTitle() const;
    // The available commission, rounded toward zero so that it never shows
    // more than a transfer may move.
    QString balanceText() const;
    bool showsAmountHint() const;
    // Whether the withdrawal form is replaced by "unavailable".
    bool withdrawalsUnavailable() const;

Q_SIGNALS:
    void changed();
    // Asks the sheet to move the keyboard focus after a successful load.
    void focusRequested(CommissionSheetModel::Field field);

private:
    QCoro::Task<void> loadOptions(int revision, std::stop_token token);
    void finishSubmission(const std::exception_ptr& failure, const CommissionSubmission& sent);
    QString text(const char16_t* chinese, const char16_t* english) const;

    CommissionForm m_form;
    LoadOptions m_loadOptions;
    Submit m_submit;
    std::optional<QLocale> m_locale;

    OptionsState m_optionsState = OptionsState::loading;
    std::optional<PanelCommissionOptions> m_options;
    int m_optionsRevision = 0;
    bool m_isSubmitting = false;
    bool m_needsVerification = false;
    std::optional<QString> m_submissionError;
    KeyedTask<int> m_optionsTask;
};

}  // namespace tessiv
