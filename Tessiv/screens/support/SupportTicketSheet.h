#pragma once

#include "panel/PanelClient.h"
#include "screens/support/SubmissionIssue.h"
#include "screens/support/SupportTicketDraft.h"
#include "service/AccountSession.h"

#include <QDialog>
#include <QLocale>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tessiv {

namespace platform {
class UrlOpener;
}

class ProgressSpinner;

// The window-modal dialog that files a new support ticket: a subject and a
// description, checked live against the panel's limits, sent once at a time.
// It closes itself when the panel confirmed the ticket and then calls
// `onSubmitted`; a refusal may be corrected and sent again, while after an
// expired session or an unconfirmed outcome it sends nothing more. It keeps
// nothing: closing it drops what was typed.
class SupportTicketSheet final : public QDialog {
    Q_OBJECT

public:
    // `opener` opens the account website and must outlive the sheet; the
    // locale picks the texts (none: the interface language).
    SupportTicketSheet(PanelClient client, AccountSession session, std::function<void()> onSubmitted,
                       platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt,
                       QWidget* parent = nullptr);

    const SupportTicketDraft& draft() const { return m_draft; }
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<SubmissionIssue>& issue() const { return m_issue; }
    // The limit text and the issue text as shown; empty while hidden.
    QString validationText() const;
    QString issueText() const;

    QLineEdit* subjectField() const { return m_subject; }
    QPlainTextEdit* messageEditor() const { return m_message; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* websiteButton() const { return m_website; }

    // Sends the ticket when Submit may; does nothing otherwise.
    void submit();
    // Cancel and Escape; ignored while a submission runs.
    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void applyTheme();
    void sync();
    void finish(const std::exception_ptr& failure);
    QString text(const char16_t* chinese, const char16_t* english) const;

    PanelClient m_client;
    AccountSession m_session;
    std::function<void()> m_onSubmitted;
    platform::UrlOpener& m_opener;
    std::optional<QLocale> m_locale;

    SupportTicketDraft m_draft;
    bool m_isSubmitting = false;
    std::optional<SubmissionIssue> m_issue;

    QLabel* m_title = nullptr;
    QWidget* m_fields = nullptr;
    QLabel* m_subjectLabel = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QLabel* m_validation = nullptr;
    QLabel* m_issueLabel = nullptr;
    QPushButton* m_website = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_submit = nullptr;
    ProgressSpinner* m_spinner = nullptr;
};

}  // namespace tessiv
