#pragma once

#include "async/TaskHandle.h"
#include "screens/support/SupportTicketConversation.h"
#include "ui/widgets/TessivAlert.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace tessiv {

class OperationFeedbackState;
class ProgressSpinner;
class ClampedLabel;
class SupportTicketMessageList;
class SupportTicketStatusBadge;
class TessivButton;
class ThemedLabel;

// The window-modal conversation of one ticket: the header with refresh and
// done, the messages (own ones on the right), and below them the reply
// editor with send and close. A thin view over SupportTicketConversation;
// it cannot be dismissed while an action is being sent.
class SupportTicketDetailSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 586;

    SupportTicketDetailSheet(PanelClient client, AccountSession session, PanelSupportTicket ticket,
                             std::function<void()> onChanged,
                             std::function<void(const PanelSupportTicketDetail&)> onLoaded,
                             std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);
    ~SupportTicketDetailSheet() override;

    SupportTicketConversation& conversation() const { return *m_model; }

    QLabel* subjectLabel() const;
    TessivButton* refreshButton() const { return m_refresh; }
    TessivButton* doneButton() const { return m_done; }
    TessivButton* sendButton() const { return m_send; }
    TessivButton* closeTicketButton() const { return m_closeTicket; }
    QPlainTextEdit* editor() const { return m_editor; }
    QScrollArea* conversationArea() const;
    SupportTicketMessageList* messageList() const { return m_messages; }
    // The open close confirmation, if any.
    TessivAlert* closeConfirmation() const { return m_confirmation; }
    OperationFeedbackState* feedbackState() const { return m_feedback; }
    // The notices shown in the conversation and the actions area, in order.
    QStringList noticeTexts() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void build();
    void applyTheme();
    void sync();
    void syncConversation();
    void syncActions();
    void presentConfirmation();
    // Parks the focus on the sheet while a write runs, and gives it back after.
    void holdFocus(bool submitting);
    QString text(const char16_t* chinese, const char16_t* english) const;

    std::shared_ptr<SupportTicketConversation> m_model;
    std::optional<QLocale> m_locale;
    platform::TaskHandle m_firstLoad;
    OperationFeedbackState* m_feedback = nullptr;
    std::optional<QUuid> m_shownFeedback;

    ClampedLabel* m_subject = nullptr;
    QWidget* m_badgeSlot = nullptr;
    SupportTicketStatusBadge* m_badge = nullptr;
    ThemedLabel* m_number = nullptr;
    TessivButton* m_refresh = nullptr;
    TessivButton* m_done = nullptr;
    SupportTicketMessageList* m_messages = nullptr;
    QWidget* m_actionsDivider = nullptr;
    QWidget* m_actions = nullptr;
    ThemedLabel* m_availability = nullptr;
    ThemedLabel* m_writeError = nullptr;
    QWidget* m_editorBlock = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    ThemedLabel* m_tooLong = nullptr;
    QWidget* m_buttonRow = nullptr;
    TessivButton* m_closeTicket = nullptr;
    ProgressSpinner* m_working = nullptr;
    ThemedLabel* m_workingText = nullptr;
    TessivButton* m_send = nullptr;
    QPointer<TessivAlert> m_confirmation;
    bool m_holdsFocus = false;
    QPointer<QWidget> m_heldFocus;

    // What the conversation list was last built from.
    struct Shown {
        quint64 detailRevision = 0;
        bool isLoading = false;
        std::optional<QString> loadError;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> m_shown;
};

}  // namespace tessiv
