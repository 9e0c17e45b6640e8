// Readers of the support-ticket and usage records of panel replies.
#include "panel/PanelDecimalValue.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelSupportTicket.h"
#include "panel/PanelText.h"
#include "panel/PanelTrafficRecord.h"
#include "service/JsonValue.h"
#include "ui/Localization.h"

#include <QTimeZone>

#include <algorithm>

namespace tessiv {

// The unknown case breaks out of the switch to share the last return with any value outside the
// enumerators, so a title is returned for every input. There is no default label, which lets the
// compiler warn when a new status is added without a text.
QString title(PanelSupportTicketStatus status, const std::optional<QLocale>& locale) {
    switch (status) {
        case PanelSupportTicketStatus::awaitingSupport: return localized(QStringLiteral("待客服回复"), QStringLiteral("Awaiting Support"), locale);
        case PanelSupportTicketStatus::answered: return localized(QStringLiteral("已回复"), QStringLiteral("Answered"), locale);
        case PanelSupportTicketStatus::closed: return localized(QStringLiteral("已关闭"), QStringLiteral("Closed"), locale);
        case PanelSupportTicketStatus::unknown: break;
    }
    return localized(QStringLiteral("状态未知"), QStringLiteral("Unknown"), locale);
}

// An id below 1 fails the whole ticket. The two status flags are treated more leniently: when
// either comes back empty, the ticket is still returned.
PanelSupportTicket PanelSupportTicket::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelSupportTicket ticket;
    ticket.id = reader.requiredInteger("id");
    if (ticket.id < 1) throw PanelDecodingError("id", "Expected a positive ticket ID.");
    ticket.subject = reader.requiredText("subject");
    const auto closed = reader.flag("status", PanelFlagVariant::strictZeroOne);
    const auto supportReplied = reader.flag("reply_status", PanelFlagVariant::strictZeroOne);
    // An empty optional equals neither false nor true. A ticket without a status flag is therefore
    // not open, and canReply() refuses it.
    ticket.isOpen = closed == false;
    ticket.lastReplyIsFromSupport = supportReplied == true;
    // A closed ticket needs no reply flag, but an open one does. Status 1 alone gives closed,
    // status 0 with reply_status 1 gives answered, and status 0 without reply_status gives unknown
    // while isOpen stays true.
    if (!closed || (!*closed && !supportReplied)) {
        ticket.status = PanelSupportTicketStatus::unknown;
    } else if (*closed) {
        ticket.status = PanelSupportTicketStatus::closed;
    } else {
        // supportReplied holds a value here, because the first branch has already taken open
        // tickets without one.
        ticket.status = *supportReplied ? PanelSupportTicketStatus::answered : PanelSupportTicketStatus::awaitingSupport;
    }
    ticket.createdAt = reader.timestamp("created_at");
    ticket.updatedAt = reader.timestamp("updated_at");
    return ticket;
}

PanelSupportTicketMessage PanelSupportTicketMessage::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelSupportTicketMessage message;
    message.id = reader.requiredInteger("id");
    if (message.id < 1) throw PanelDecodingError("id", "Expected a positive message ID.");
    message.text = reader.requiredText("message");
    // Dereferenced without a check, so the requiredZeroOne variant has to yield a value or throw.
    // canReply() depends on this flag in the newest message.
    message.isFromCurrentUser = *reader.flag("is_me", PanelFlagVariant::requiredZeroOne, "Expected the message author flag.");
    message.createdAt = reader.timestamp("created_at");
    return message;
}

PanelSupportTicketDetail PanelSupportTicketDetail::fromJson(const JsonValue& value) {
    PanelSupportTicketDetail detail;
    detail.ticket = PanelSupportTicket::fromJson(value);
    detail.messages = PanelObjectReader(value).requiredList("message", PanelSupportTicketMessage::fromJson);
    // canReply() takes the last message as the newest, so it relies on this order. Ids 7, 3, 5
    // become 3, 5, 7, and the author of 7 decides.
    std::stable_sort(detail.messages.begin(), detail.messages.end(),
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    return detail;
}

// A value of the wrong type or out of range falls through to the one throw at the end. A missing
// rate is not read as 1: it stays empty, and countedBytes() then gives no figure.
std::optional<PanelDecimal> PanelTrafficRecord::decodeRate(const PanelObjectReader& reader) {
    const JsonValue* value = reader.member("server_rate");
    if (!value || value->isNull()) return std::nullopt;
    if (value->isNumber()) {
        const auto number = panelNumberDecimal(*value);
        if (number && !number->isNegative()) return number;
    } else if (value->isString()) {
        // Trimmed before the check, so " 1.5 " is read as 1.5.
        const QString text = trimmedText(*value->toQString());
        if (isPlainDecimalText(text)) {
            if (auto number = PanelDecimal::fromText(text)) return number;
        }
    }
    throw PanelDecodingError("server_rate", "Expected a nonnegative rate.");
}

PanelTrafficRecord PanelTrafficRecord::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelTrafficRecord record;
    record.recordedAt = QDateTime::fromSecsSinceEpoch(reader.requiredNonnegativeInteger("record_at"), QTimeZone::utc());
    record.uploadedBytes = reader.requiredNonnegativeInteger("u");
    record.downloadedBytes = reader.requiredNonnegativeInteger("d");
    record.serverRate = decodeRate(reader);
    return record;
}

// Each step can come back empty, and the first that does ends the calculation without a figure.
// With 1000 bytes up, 501 down and a rate of 1.5, the product is 2251.5 and the result 2251.
std::optional<qint64> PanelTrafficRecord::countedBytes() const {
    if (!serverRate) return std::nullopt;
    // Widened to 128 bits before adding, since two counts near the 64-bit maximum would overflow a
    // qint64 sum.
    const auto total = PanelDecimal::fromWholeNumber(static_cast<PanelInt128>(uploadedBytes) + downloadedBytes);
    if (!total) return std::nullopt;
    const auto product = PanelDecimal::multiply(*total, *serverRate);
    if (!product) return std::nullopt;
    const auto whole = product->floorToInt64();
    if (!whole || *whole < 0) return std::nullopt;
    return whole;
}

}  // namespace tessiv
