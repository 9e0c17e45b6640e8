/*
 * Sends and reads support tickets and fetches the account's traffic figures through the panel
 * client. Ticket input is trimmed and checked locally first, so a refused subject, message or
 * number causes no request. Submitting, replying and closing await a confirmation with a failure
 * text in Chinese and English, while the list and traffic reads pass on the client's task as it
 * is.
 */
#include "panel/PanelSupportOperations.h"

#include "panel/PanelOperationSupport.h"
#include "panel/PanelText.h"
#include "service/PanelError.h"
#include "ui/Localization.h"

namespace tessiv {

namespace {

using panelops::confirmPicked;
using panelops::kGet;
using panelops::kPost;
using panelops::request;

// Counted in Unicode code points, so a character that takes two QChar units still counts as one.
constexpr qsizetype kSubjectScalarLimit = 255;
// Counted in UTF-8 bytes: at three bytes each, 21,845 common Chinese characters fill it exactly.
constexpr qsizetype kMessageByteLimit = 65'535;

// Throws in every case; the attribute lets callers continue after their check without a return.
// The two texts are the Chinese and English wording that localized() is given.
[[noreturn]] void refuse(const char16_t* chinese, const char16_t* english) {
    throw PanelError::rejected(localized(QString::fromUtf16(chinese), QString::fromUtf16(english)));
}

void checkTicketID(qint64 id) {
    if (id < 1) refuse(u"工单编号无效。", u"Invalid ticket number.");
}

// Callers pass trimmed text, so a message of nothing but spaces has size 0 and fails.
bool isMessageSize(const QString& text) {
    const qsizetype size = utf8Size(text);
    return size >= 1 && size <= kMessageByteLimit;
}

// Ticket 7 with "close" gives "tickets/7/close".
QString ticketPath(qint64 id, const char* action) {
    return QStringLiteral("tickets/%1/%2").arg(id).arg(QLatin1String(action));
}

}  // namespace

QCoro::Task<void> submitSupportTicket(const PanelClient& client, QString subject, QString message, qint64 level,
                                      AccountSession session, std::stop_token stop) {
    // Trimming comes before the checks, and the trimmed texts are what is sent, so the limits
    // apply to the text the panel receives.
    const QString trimmedSubject = trimmedText(subject);
    const QString trimmedMessage = trimmedText(message);
    const qsizetype scalars = trimmedSubject.toUcs4().size();
    // Control characters are refused in the subject only, so a message may contain line breaks.
    // The level must be 0, 1 or 2.
    if (scalars < 1 || scalars > kSubjectScalarLimit || !isMessageSize(trimmedMessage) ||
        hasControlCharacter(trimmedSubject) || level < 0 || level > 2) {
        refuse(u"请输入有效的工单标题和内容。", u"Enter a valid ticket subject and message.");
    }
    auto reply = confirmPicked(client,
                         request(kPost, QStringLiteral("tickets"), std::move(session),
                                 {{"subject", trimmedSubject.toStdString()},
                                  {"message", trimmedMessage.toStdString()},
                                  {"level", level}}),
                         QStringLiteral("工单提交失败，请稍后重试。"),
                         QStringLiteral("Couldn't submit the ticket. Try again later."), stop);
    co_await std::move(reply);
}

QCoro::Task<QList<PanelSupportTicket>> supportTickets(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop) {
    return client.callList<PanelSupportTicket>(request(kGet, QStringLiteral("tickets"), std::move(session)), stop);
}

QCoro::Task<PanelSupportTicketDetail> supportTicket(const PanelClient& client, qint64 id, AccountSession session,
                                                    std::stop_token stop) {
    checkTicketID(id);
    // The path is the same as for the list; the id parameter is what asks for one ticket.
    PanelClient::Request call = request(kGet, QStringLiteral("tickets"), std::move(session), {{"id", id}});
    // Ticket details have their own response limit, which must be set before the request is moved
    // into the call.
    call.responseLimit = kSupportTicketResponseLimit;
    auto reply = client.call<PanelSupportTicketDetail>(std::move(call), stop);
    PanelSupportTicketDetail detail = co_await std::move(reply);
    // A reply about another ticket counts as invalid, so the caller does not show it under the
    // requested number.
    if (detail.ticket.id != id) throw PanelError::invalidResponse();
    co_return detail;
}

QCoro::Task<void> replyToSupportTicket(const PanelClient& client, qint64 id, QString message, AccountSession session,
                                       std::stop_token stop) {
    // Both checks run before the request is built, and their errors reach the caller through the
    // awaited task.
    checkTicketID(id);
    const QString trimmed = trimmedText(message);
    if (!isMessageSize(trimmed)) refuse(u"请输入有效的回复内容。", u"Enter a valid reply.");
    auto reply = confirmPicked(client,
                         request(kPost, ticketPath(id, "messages"), std::move(session),
                                 {{"message", trimmed.toStdString()}}),
                         QStringLiteral("回复提交失败，请稍后重试。"),
                         QStringLiteral("Couldn't send the reply. Try again later."), stop);
    co_await std::move(reply);
}

QCoro::Task<void> closeSupportTicket(const PanelClient& client, qint64 id, AccountSession session,
                                     std::stop_token stop) {
    checkTicketID(id);
    // The ticket number travels in the path, so the request has no parameters.
    auto reply = confirmPicked(client, request(kPost, ticketPath(id, "close"), std::move(session)),
                         QStringLiteral("无法关闭工单，请稍后重试。"),
                         QStringLiteral("Couldn't close the ticket. Try again later."), stop);
    co_await std::move(reply);
}

QCoro::Task<PanelTrafficQuota> trafficQuota(const PanelClient& client, AccountSession session,
                                            std::stop_token stop) {
    // Uses the path that also supplies PanelSubscription, but decodes only the quota from the
    // reply.
    return client.call<PanelTrafficQuota>(request(kGet, QStringLiteral("user/getSubscribe"), std::move(session)),
                                          stop);
}

QCoro::Task<QList<PanelTrafficRecord>> trafficRecords(const PanelClient& client, AccountSession session,
                                                      std::stop_token stop) {
    return client.callList<PanelTrafficRecord>(
        request(kGet, QStringLiteral("user/stat/getTrafficLog"), std::move(session)), stop);
}

}  // namespace tessiv
