#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

enum class PanelSupportTicketStatus { awaitingSupport, answered, closed, unknown };

// The status's title, English when the locale (none: the interface language)
// is English; fixed pairs, not looked up in the text tables.
QString title(PanelSupportTicketStatus status, const std::optional<QLocale>& locale = std::nullopt);

// A ticket summary ("tickets"), also the top level of a ticket detail.
struct PanelSupportTicket {
    qint64 id = 0;  // 1 or more
    QString subject;
    PanelSupportTicketStatus status = PanelSupportTicketStatus::unknown;
    bool lastReplyIsFromSupport = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    bool isOpen = false;

    static PanelSupportTicket fromJson(const JsonValue& value);

    friend bool operator==(const PanelSupportTicket&, const PanelSupportTicket&) = default;
};

struct PanelSupportTicketMessage {
    qint64 id = 0;  // 1 or more
    QString text;
    bool isFromCurrentUser = false;
    std::optional<QDateTime> createdAt;

    static PanelSupportTicketMessage fromJson(const JsonValue& value);

    friend bool operator==(const PanelSupportTicketMessage&, const PanelSupportTicketMessage&) = default;
};

// A ticket with its conversation, the messages in ascending id order (equal
// ids keep the reply's order).
struct PanelSupportTicketDetail {
    PanelSupportTicket ticket;
    QList<PanelSupportTicketMessage> messages;

    static PanelSupportTicketDetail fromJson(const JsonValue& value);

    // The user may reply: the ticket is open and its newest message is
    // support's (no messages: no reply).
    bool canReply() const { return ticket.isOpen && !messages.isEmpty() && !messages.constLast().isFromCurrentUser; }

    friend bool operator==(const PanelSupportTicketDetail&, const PanelSupportTicketDetail&) = default;
};

}  // namespace tessiv
