#pragma once

#include "panel/PanelSupportTicket.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <unordered_map>
#include <optional>

namespace tessiv {

// Which support replies of an account's tickets were seen and which were
// read, kept per ticket id, with the rules that decide what to verify next.
// A plain value: the ticket monitor owns one per watched account.
class SupportTicketReadState {
public:
    // What the ticket list said about a ticket.
    struct Summary {
        std::optional<QDateTime> date;  // updatedAt, else createdAt
        bool isClosed = false;
        bool lastReplyIsFromSupport = false;

        static Summary of(const PanelSupportTicket& ticket);
        friend bool operator==(const Summary&, const Summary&) = default;
    };

    // The read state of one ticket; both ids only ever grow.
    struct Evidence {
        qint64 latestSupportID = 0;  // newest support message seen in a detail
        qint64 readThroughID = 0;    // newest message the user has read
        std::optional<Summary> verifiedSummary;  // as of the last detail taken

        bool isUnread() const { return readThroughID < latestSupportID; }
        friend bool operator==(const Evidence&, const Evidence&) = default;
    };

    using Entries = std::unordered_map<qint64, Evidence>;
    using Attempts = QHash<qint64, QDateTime>;

    // At most this many details are fetched per refresh.
    static constexpr qsizetype kBatchLimit = 4;

    // "tessiv.supportTickets.read." and the lower-case hex SHA-256 of the
    // origin's text, U+0000 and the trimmed, lower-cased e-mail.
    static QString storageKey(const QUrl& gatewayOrigin, const QString& email);

    // The ticket order: later date first (a ticket without one last), then the
    // higher id.
    static bool isMoreRecent(const PanelSupportTicket& a, const PanelSupportTicket& b);
    static void sort(QList<PanelSupportTicket>& tickets);

    // The stored value: a binary property list of every entry. Decoding
    // anything else gives an empty state.
    std::optional<QByteArray> encode() const;
    static SupportTicketReadState decode(const QByteArray& bytes);

    // Folds a ticket detail in, marking it read through its newest support
    // message when asked; true when the ticket's entry changed.
    bool record(const PanelSupportTicketDetail& detail, bool markAsRead);

    // The ids of the listed tickets with unread support replies.
    QSet<qint64> unreadIDs(const QList<PanelSupportTicket>& tickets) const;

    // The tickets whose details the next pass fetches, from a list in ticket
    // order: changed tickets by oldest attempt, then answered tickets that
    // look read; each id once, at most kBatchLimit.
    QList<qint64> verificationBatch(const QList<PanelSupportTicket>& tickets, const Attempts& lastAttempt) const;

    const Entries& entries() const { return m_entries; }
    Entries& entries() { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

private:
    Entries m_entries;
};

}  // namespace tessiv
