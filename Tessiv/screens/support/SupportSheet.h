#pragma once

#include "panel/PanelClient.h"
#include "panel/PanelSupportTicket.h"
#include "service/AccountSession.h"

#include <QLocale>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessiv {

// The one sheet the support page may show: the live chat of an address, the
// new-ticket form, or the conversation of one ticket. Its identity decides
// whether a new value replaces the shown sheet.
struct SupportSheet {
    enum class Kind { chat, ticket, ticketDetail };

    Kind kind = Kind::chat;
    QUrl url;                            // chat
    std::optional<PanelClient> client;   // ticket, ticketDetail
    std::optional<AccountSession> session;
    PanelSupportTicket ticket;           // ticketDetail

    static SupportSheet chat(QUrl url) { return {Kind::chat, std::move(url), std::nullopt, std::nullopt, {}}; }
    static SupportSheet newTicket(PanelClient client, AccountSession session) {
        return {Kind::ticket, {}, std::move(client), std::move(session), {}};
    }
    static SupportSheet ticketDetail(PanelSupportTicket ticket, PanelClient client, AccountSession session) {
        return {Kind::ticketDetail, {}, std::move(client), std::move(session), std::move(ticket)};
    }

    // "chat" whatever the address, "ticket", or "ticket-" and the ticket number.
    QString id() const;
};

// The chat page address with the interface language as its last query item
// "locale" ("en" or "zh"): every item named exactly "locale" is dropped, the
// others keep their order and bytes. None when there is no address or it
// cannot be taken apart or put together again.
std::optional<QUrl> supportChatURL(const std::optional<QUrl>& crispURL, const std::optional<QLocale>& locale);

// The sheet left after the signed-in session changed: only the chat stays.
std::optional<SupportSheet> sheetAfterSessionChange(const std::optional<SupportSheet>& shown);

// Whether a ticket loaded for `session` belongs to the conversation shown.
bool showsConversation(const std::optional<SupportSheet>& shown, qint64 ticketID, const AccountSession& session);

}  // namespace tessiv
