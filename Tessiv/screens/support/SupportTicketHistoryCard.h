#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "service/AccountSession.h"
#include "ui/widgets/TessivCard.h"

#include <QAbstractButton>
#include <QLocale>
#include <QPointer>

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tessiv {

class PanelSettings;
class ClampedLabel;
class SupportTicketMonitor;
class SupportTicketStatusBadge;
class TessivButton;
class ThemedLabel;

// One ticket of the history list: the unread dot (its place kept when
// hidden), the subject, the status badge, the date and a chevron; the whole
// row is one button, read by assistive technologies as one element whose
// value says when support's reply is unread.
class SupportTicketRow : public QAbstractButton {
    Q_OBJECT

public:
    SupportTicketRow(const PanelSupportTicket& ticket, bool hasUnreadReply, std::optional<QLocale> locale,
                     QWidget* parent = nullptr);

    // Shows another state of the same ticket in place, focus and all.
    void setTicket(const PanelSupportTicket& ticket);
    void setHasUnreadReply(bool hasUnreadReply);
    const PanelSupportTicket& ticket() const { return m_ticket; }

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
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PanelSupportTicket m_ticket;
    std::optional<QLocale> m_locale;
    bool m_hasUnreadReply = false;
    QString m_value;
    QWidget* m_dot;
    ClampedLabel* m_subject;
    SupportTicketStatusBadge* m_badge;
    ThemedLabel* m_date;
};

// The rows of the ticket list, built only for the part of the list in view
// (and a screen beyond it) and placed by hand: the list knows every row's
// height once its row was built, and guesses the others'. A new list of
// tickets updates the built rows in place, so the focused row stays.
class SupportTicketRowList : public QWidget {
    Q_OBJECT

public:
    using Activated = std::function<void(const PanelSupportTicket&)>;

    SupportTicketRowList(std::optional<QLocale> locale, Activated activated, QWidget* parent = nullptr);

    void setTickets(const QList<PanelSupportTicket>& tickets, const QSet<qint64>& unread);
    int ticketCount() const { return int(m_tickets.size()); }
    // The rows built so far, in list order.
    QList<SupportTicketRow*> rows() const;
    // Makes `row` the list's one Tab stop (the arrows reach the others).
    void makeTabStop(SupportTicketRow* row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The built rows changed or moved.
    void rowsPlaced();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Builds the rows in view, lets go of those far from it, and places them.
    void fill();
    // The part of the list its ancestors leave in view, in its coordinates.
    QRect areaInView() const;
    void watchAncestors();
    int rowTop(int index) const { return m_tops[size_t(index)]; }
    void placeTabStop();
    int totalHeight() const;

    std::optional<QLocale> m_locale;
    Activated m_activated;
    QList<PanelSupportTicket> m_tickets;
    QSet<qint64> m_unread;
    std::vector<int> m_heights;
    std::vector<bool> m_measured;
    std::vector<int> m_tops;
    QHash<qint64, SupportTicketRow*> m_rows;
    QList<QPointer<QWidget>> m_watched;
    // The ticket whose row takes Tab.
    qint64 m_tabStop = -1;
    int m_guess = 48;
    int m_guessWidth = -1;
    bool m_filling = false;
};

// The support page's list of the account's tickets, read from the window's
// ticket monitor: one of seven situations (unavailable, signed out, loading,
// expired, failed, empty, tickets) with its text and button. It keeps no
// state of its own: every published change of the settings or the monitor
// shows the new situation, and within the ticket list updates its rows in
// place.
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

    Situation situation() const { return m_situation.value_or(Situation::loading); }
    // The header's refresh button, or none while it is not offered.
    TessivButton* refreshButton() const { return m_refresh; }
    // The situation's button (Try Again, Sign In, Open My Account), or none.
    TessivButton* actionButton() const { return m_action; }
    // The situation's message as shown.
    QString messageText() const;
    // The rows built so far, in list order: those in view and near it.
    QList<SupportTicketRow*> rows() const;
    // Dividers between rows.
    int dividerCount() const { return m_list ? std::max(0, m_list->ticketCount() - 1) : 0; }
    SupportTicketRowList* ticketList() const { return m_list; }
    // The card's Tab stops in reading order: the header's refresh, the
    // situation's button, the built rows; nulls where there is none.
    QList<QWidget*> tabStops() const;

Q_SIGNALS:
    void tabStopsChanged();

private:
    void rebuild();
    void showSituation(Situation situation);
    QString text(const char16_t* chinese, const char16_t* english) const;
    QWidget* promptRow(const QString& message, const QString& label, const std::function<void()>& action);

    PanelSettings& m_settings;
    QPointer<SupportTicketMonitor> m_monitor;
    std::optional<AccountSession> m_session;
    std::function<void()> m_openAccount;
    OpenTicket m_openTicket;
    std::optional<QLocale> m_locale;

    std::optional<Situation> m_situation;
    // The client of the last rebuild, handed with every opened ticket.
    std::optional<PanelClient> m_client;
    QVBoxLayout* m_area = nullptr;
    QWidget* m_content = nullptr;
    TessivButton* m_refreshButton = nullptr;
    TessivButton* m_refresh = nullptr;
    TessivButton* m_action = nullptr;
    ThemedLabel* m_message = nullptr;
    SupportTicketRowList* m_list = nullptr;
    bool m_pending = false;
};

}  // namespace tessiv
