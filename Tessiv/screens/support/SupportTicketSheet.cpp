#include "screens/support/SupportTicketSheet.h"

#include "async/TaskHandle.h"
#include "desktop/UrlOpener.h"
#include "panel/PanelSupportOperations.h"
#include "screens/support/SupportSymbols.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/FocusKeeper.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollBarStyle.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tessiv {

namespace {

constexpr int kSheetWidth = 500;
constexpr int kEditorHeight = 134;
constexpr int kMargin = 24;

}  // namespace

SupportTicketSheet::SupportTicketSheet(PanelClient client, AccountSession session, std::function<void()> onSubmitted,
                                       platform::UrlOpener& opener, std::optional<QLocale> locale, QWidget* parent)
    : QDialog(parent),
      m_client(std::move(client)),
      m_session(std::move(session)),
      m_onSubmitted(std::move(onSubmitted)),
      m_opener(opener),
      m_locale(std::move(locale)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kSheetWidth);
    setWindowTitle(text(u"提交工单", u"Submit a Ticket"));
    build();
    applyTheme();
    sync();
}

QString SupportTicketSheet::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

void SupportTicketSheet::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(14);

    m_title = new ThemedLabel(text(u"提交工单", u"Submit a Ticket"), &ThemePalette::text, this);
    m_title->setFont(systemFont(18, QFont::DemiBold));
    m_title->setAccessibleName(m_title->text());
    m_title->setProperty(kHeadingProperty, true);
    layout->addWidget(m_title);

    m_fields = new QWidget(this);
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    m_subjectLabel = new ThemedLabel(text(u"标题", u"Subject"), &ThemePalette::secondary, m_fields);
    m_subject = new QLineEdit(m_fields);
    m_subject->setFrame(false);
    m_subject->setPlaceholderText(text(u"概括遇到的问题", u"Summarize the issue"));
    m_subject->setAccessibleName(text(u"标题", u"Subject"));
    m_subject->setTextMargins(8, 6, 8, 6);
    m_messageLabel = new ThemedLabel(text(u"问题描述", u"Issue Description"), &ThemePalette::secondary, m_fields);
    m_message = new QPlainTextEdit(m_fields);
    m_message->setFrameShape(QFrame::NoFrame);
    ScrollBarStyle::apply(m_message);
    m_message->setFixedHeight(kEditorHeight);
    m_message->setTabChangesFocus(true);
    m_message->document()->setDocumentMargin(8);
    // Qt draws the placeholder only while the document is empty, a space
    // included, and keeps it out of the accessible text.
    m_message->setPlaceholderText(text(u"请描述问题和发生时间", u"Describe what happened and when"));
    m_message->setAccessibleName(text(u"问题描述", u"Issue Description"));
    fields->addWidget(m_subjectLabel);
    fields->addWidget(TessivCard::wrap(m_subject, 8, std::nullopt, m_fields));
    fields->addSpacing(6);
    fields->addWidget(m_messageLabel);
    fields->addWidget(TessivCard::wrap(m_message, 8, std::nullopt, m_fields));
    layout->addWidget(m_fields);

    m_validation = new ThemedLabel(QString(), &ThemePalette::warning, this);
    m_validation->setFont(systemFont(12, QFont::Normal));
    m_validation->setWordWrap(true);
    layout->addWidget(m_validation);

    m_issueLabel = new ThemedLabel(QString(), &ThemePalette::warning, this);
    m_issueLabel->setWordWrap(true);
    layout->addWidget(m_issueLabel);
    m_website = new TessivButton(text(u"打开账户网站", u"Open Account Website"), TessivButtonStyle{false}, this);
    m_website->setAccessibleName(m_website->text());
    layout->addWidget(m_website, 0, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_spinner = new ProgressSpinner(14, this);
    m_spinner->setAccessibleName(QString());
    buttons->addWidget(m_spinner);
    m_cancel = new TessivButton(text(u"取消", u"Cancel"), TessivButtonStyle{false}, this);
    m_submit = new TessivButton(text(u"提交", u"Submit"), TessivButtonStyle{true}, this);
    for (QPushButton* button : {m_cancel, m_submit}) buttons->addWidget(button);
    layout->addLayout(buttons);
    // A taller window leaves its room below the buttons.
    layout->addStretch(1);

    connect(m_subject, &QLineEdit::textChanged, this, [this](const QString& value) {
        m_draft.subject = value;
        sync();
    });
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] {
        m_draft.message = m_message->toPlainText();
        sync();
    });
    connect(m_subject, &QLineEdit::returnPressed, m_message, [this] { m_message->setFocus(Qt::TabFocusReason); });
    connect(m_cancel, &QPushButton::clicked, this, &SupportTicketSheet::reject);
    connect(m_submit, &QPushButton::clicked, this, &SupportTicketSheet::submit);
    connect(m_website, &QPushButton::clicked, this, [this] { m_opener.open(m_client.websiteURL()); });
}

void SupportTicketSheet::applyTheme() {
    // Text controls without a frame of their own, inside the shared card look.
    applySheetCanvas(this, {m_subject, m_message});
    m_message->viewport()->setAutoFillBackground(false);
}

bool SupportTicketSheet::event(QEvent* event) {
    if (ThemeContext::affectsPalette(event) && m_subject != nullptr) applyTheme();
    return QDialog::event(event);
}

void SupportTicketSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_subject->setFocus(Qt::OtherFocusReason);
}

QString SupportTicketSheet::validationText() const { return m_validation->isHidden() ? QString() : m_validation->text(); }

QString SupportTicketSheet::issueText() const { return m_issueLabel->isHidden() ? QString() : m_issueLabel->text(); }

void SupportTicketSheet::sync() {
    const auto validation = m_draft.validation(m_locale);
    m_validation->setText(validation.value_or(QString()));
    m_validation->setVisible(validation.has_value());
    m_issueLabel->setText(m_issue ? m_issue->message(m_locale) : QString());
    m_issueLabel->setVisible(m_issue.has_value());
    m_website->setVisible(m_issue && m_issue->kind == SubmissionIssue::Kind::unconfirmed);
    m_fields->setEnabled(!m_isSubmitting);
    m_cancel->setEnabled(!m_isSubmitting);
    m_submit->setEnabled(m_draft.canSubmit(m_isSubmitting, m_issue));
    m_submit->setText(m_isSubmitting ? text(u"正在提交…", u"Submitting…") : text(u"提交", u"Submit"));
    m_submit->setAccessibleName(m_submit->text());
    m_spinner->setVisible(m_isSubmitting);
}

void SupportTicketSheet::reject() {
    if (m_isSubmitting) return;
    QDialog::reject();
}

void SupportTicketSheet::submit() {
    if (!m_draft.canSubmit(m_isSubmitting, m_issue)) return;
    const QString subject = m_draft.trimmedSubject();
    const QString message = m_draft.trimmedMessage();
    // Editing ends; the keyboard waits for the result on Submit, disabled
    // meanwhile, rather than on nothing.
    if (focusWidget() != nullptr) FocusKeeper::giveFocus(*m_submit);
    m_isSubmitting = true;
    m_issue.reset();
    sync();
    // The request is not tied to the sheet: it completes, and reports a
    // success, even when the sheet was closed another way meanwhile.
    platform::TaskHandle::start([sheet = QPointer<SupportTicketSheet>(this), client = m_client, session = m_session,
                                 onSubmitted = m_onSubmitted, subject, message](std::stop_token) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            auto request = submitSupportTicket(client, subject, message, 0, session);
            co_await std::move(request);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (sheet) sheet->finish(failure);
            co_return;
        }
        if (sheet) sheet->accept();
        if (onSubmitted) onSubmitted();
        if (sheet) sheet->finish(nullptr);
    });
}

void SupportTicketSheet::finish(const std::exception_ptr& failure) {
    if (failure) m_issue = SubmissionIssue::classify(failure);
    m_isSubmitting = false;
    sync();
    // A ticket that may have gone in is checked on the website first: the
    // keyboard goes to the button that opens it, not back to Submit.
    const QWidget* focused = focusWidget();
    if (m_issue && m_issue->kind == SubmissionIssue::Kind::unconfirmed &&
        (focused == nullptr || focused == this || focused == m_submit))
        FocusKeeper::giveFocus(*m_website);
}

}  // namespace tessiv
