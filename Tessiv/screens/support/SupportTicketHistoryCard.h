#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "service/AccountSession.h"
#include "ui/widgets/TessivCard.h"

#include <QAbstractButton>
#include <QLocale>
#include <QPointer>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tessiv {

class PanelSettings;
class ClampedLabel;
class SupportTicketMonitor;
class TessivButton;
class ThemedLabel;

// One ticket of the history list: the unread dot (its place kept when
// hidden), the subject, the status badge, the date and a chevron; the whole
// row is one button.
class SupportTicketRow : public QAbstractButton {
    Q_OBJECT

public:
    SupportTicketRow(const PanelSupportTicket& ticket, bool hasUnreadReply, std::optional<QLocale> locale,
                     QWidget* parent = nullptr);

    bool hasUnreadReply() const { return m_hasUnreadReply; }
    QString subjectText() const;
    QString dateText() const;
    QWidget* unreadDot() const { return m_dot; }
    // "Unread support replies" while the dot shows, else empty.
    QString accessibilityValue() const { return m_value; }

    // "—" without a date; else month, day, hour and minute in the locale.
    static QString dateText(const PanelSupportTicket& ticket, const std::optional<QLocale>& locale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hasUnreadReply;
    QString m_value;
    QWidget* m_dot;
    ClampedLabel* m_subject;
    ThemedLabel* m_date;
};

// The support page's list of the account's tickets, read from the window's
// ticket monitor: one of seven situations (unavailable, signed out, loading,
// expired, failed, empty, tickets) with its text and button. It keeps no
// state: every published change of the settings or the monitor rebuilds it.
class SupportTicketHistoryCard : public TessivCard {
    Q_OBJECT

public:
    enum class Situation { unavailable, signedOut, loading, expired, failed, empty, tickets };
    using OpenTicket = std::function<void(const PanelSupportTicket&, const PanelClient&, const AccountSession&)>;

    SupportTicketHistoryCard(PanelSettings& settings, SupportTicketMonitor& monitor,
                             std::optional<AccountSession> session, std::function<void()> openAccount,
                             OpenTicket openTicket, std::optional<QLocale> locale = std::nullopt,
                             QWidget* parent = nullptr);

    void setSession(std::optional<AccountSession> session);

    Situation situation() const { return m_situation; }
    // The header's refresh button, or none while it is not offered.
    TessivButton* refreshButton() const { return m_refresh; }
    // The situation's button (Try Again, Sign In, Open My Account), or none.
    TessivButton* actionButton() const { return m_action; }
    // The situation's message as shown.
    QString messageText() const;
    QList<SupportTicketRow*> rows() const;
    // Dividers between rows.
    int dividerCount() const { return m_dividers; }

private:
    void rebuild();
    QString text(const char16_t* chinese, const char16_t* english) const;
    QWidget* promptRow(const QString& message, const QString& label, const std::function<void()>& action);

    PanelSettings& m_settings;
    QPointer<SupportTicketMonitor> m_monitor;
    std::optional<AccountSession> m_session;
    std::function<void()> m_openAccount;
    OpenTicket m_openTicket;
    std::optional<QLocale> m_locale;

    Situation m_situation = Situation::loading;
    QVBoxLayout* m_area = nullptr;
    QWidget* m_content = nullptr;
    TessivButton* m_refresh = nullptr;
    TessivButton* m_action = nullptr;
    ThemedLabel* m_message = nullptr;
    int m_dividers = 0;
    bool m_pending = false;
};

}  // namespace tessiv
