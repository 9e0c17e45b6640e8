#pragma once

#include "screens/support/SupportSheet.h"
#include "service/AccountSession.h"
#include "ui/OperationFeedback.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QVBoxLayout;

namespace tessiv {

namespace platform {
class UrlOpener;
}

class PanelSettings;
class SupportTicketHistoryCard;
class SupportTicketMonitor;
class TessivButton;
class TessivCard;
class ThemedLabel;

// The support page: the live-chat card, the new-ticket card and the ticket
// history, with the page's one sheet (chat, new ticket or a conversation).
// Confirmed ticket changes refresh the window's ticket monitor, and a loaded
// conversation marks its ticket read for the session it was opened with.
// The window builds it each time the page is selected.
class SupportScreen : public QWidget {
    Q_OBJECT

public:
    SupportScreen(PanelSettings& settings, SupportTicketMonitor& ticketMonitor, std::optional<AccountSession> session,
                  std::function<void()> openAccount, std::function<void(OperationFeedback)> showOperationFeedback,
                  platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt,
                  QWidget* parent = nullptr);
    ~SupportScreen() override;

    // A new signed-in session closes every sheet but the chat.
    void setSession(std::optional<AccountSession> session);
    const std::optional<AccountSession>& session() const { return m_session; }

    // The chat address with the interface language, as the card uses it now.
    std::optional<QUrl> chatURL() const;
    const std::optional<SupportSheet>& activeSheet() const { return m_activeSheet; }
    // Shows a sheet (a value of another identity replaces the shown one) or
    // closes it (none).
    void setActiveSheet(std::optional<SupportSheet> sheet);
    QDialog* sheetWidget() const { return m_sheet; }

    SupportTicketHistoryCard* historyCard() const { return m_history; }
    TessivButton* startChatButton() const { return m_startChat; }
    TessivButton* browserButton() const { return m_browser; }
    TessivButton* chatRetryButton() const { return m_chatRetry; }
    TessivButton* ticketButton() const { return m_ticketButton; }
    TessivButton* ticketRetryButton() const { return m_ticketRetry; }
    QString chatDetailText() const;
    QString ticketDetailText() const;

private:
    void rebuildCards();
    void orderTabStops();
    TessivCard* supportCard(const QString& title, const QString& icon, const QString& detail,
                            const QList<QWidget*>& actions, QWidget* artwork, ThemedLabel** detailLabel);
    TessivButton* retryButton();
    QDialog* makeSheet(const SupportSheet& sheet);
    void reloadTicketHistory();
    void loaded(const PanelSupportTicketDetail& detail, const AccountSession& session);
    QString text(const char16_t* chinese, const char16_t* english) const;

    PanelSettings& m_settings;
    QPointer<SupportTicketMonitor> m_monitor;
    std::optional<AccountSession> m_session;
    std::function<void()> m_openAccount;
    std::function<void(OperationFeedback)> m_showOperationFeedback;
    platform::UrlOpener& m_opener;
    std::optional<QLocale> m_locale;

    std::optional<SupportSheet> m_activeSheet;
    QPointer<QDialog> m_sheet;

    QVBoxLayout* m_column = nullptr;
    TessivCard* m_chatCard = nullptr;
    TessivCard* m_ticketCard = nullptr;
    ThemedLabel* m_chatDetail = nullptr;
    ThemedLabel* m_ticketDetail = nullptr;
    TessivButton* m_startChat = nullptr;
    TessivButton* m_browser = nullptr;
    TessivButton* m_chatRetry = nullptr;
    TessivButton* m_ticketButton = nullptr;
    TessivButton* m_ticketRetry = nullptr;
    SupportTicketHistoryCard* m_history = nullptr;
    bool m_pending = false;
};

}  // namespace tessiv
