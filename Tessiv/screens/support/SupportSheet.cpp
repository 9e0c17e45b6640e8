/*
 * Works out a sheet's identity, the address the live chat opens, and whether a sheet still fits
 * after the session changes or a ticket finishes loading. The functions keep no state, so each
 * answer follows from the arguments alone.
 */
#include "screens/support/SupportSheet.h"

#include "ui/Localization.h"

#include <QByteArrayList>

namespace tessiv {

QString SupportSheet::id() const {
    switch (kind) {
    case Kind::chat: return QStringLiteral("chat");
    case Kind::ticket: return QStringLiteral("ticket");
    // Two conversations differ by ticket number alone: ticket 42 gives "ticket-42", whatever
    // client or session the sheet carries.
    case Kind::ticketDetail: return QStringLiteral("ticket-") + QString::number(ticket.id);
    }
    return {};
}

std::optional<QUrl> supportChatURL(const std::optional<QUrl>& crispURL, const std::optional<QLocale>& locale) {
    if (!crispURL) return std::nullopt;
    // Strict parsing refuses a malformed address instead of repairing it, and an address without a
    // scheme counts as relative and yields none.
    const QUrl parsed(crispURL->toString(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative()) return std::nullopt;
    // The query is taken apart by hand so that the kept items stay byte for
    // byte as they were; a name is compared once decoded.
    QByteArrayList kept;
    if (parsed.hasQuery()) {
        const QByteArray query = parsed.query(QUrl::FullyEncoded).toUtf8();
        for (const QByteArray& item : query.split('&')) {
            // An address ending in a bare "?" has an empty query that still splits into one empty
            // item; keeping it would produce "&locale=en".
            if (query.isEmpty()) break;
            const qsizetype equals = item.indexOf('=');
            const QByteArray name = QByteArray::fromPercentEncoding(equals < 0 ? item : item.left(equals));
            if (name == "locale") continue;
            kept.append(item);
        }
    }
    // For English, "a=1&locale=fr&b=2" becomes "a=1&b=2&locale=en".
    kept.append(AppLocalization::isEnglish(locale) ? QByteArrayLiteral("locale=en") : QByteArrayLiteral("locale=zh"));
    QUrl rebuilt = parsed;
    rebuilt.setQuery(QString::fromUtf8(kept.join('&')), QUrl::StrictMode);
    if (!rebuilt.isValid()) return std::nullopt;
    return rebuilt;
}

std::optional<SupportSheet> sheetAfterSessionChange(const std::optional<SupportSheet>& shown) {
    if (shown && shown->kind == SupportSheet::Kind::chat) return shown;
    return std::nullopt;
}

// The session is compared as well, so a load begun under an earlier session does not match a sheet
// opened for another one.
bool showsConversation(const std::optional<SupportSheet>& shown, qint64 ticketID, const AccountSession& session) {
    return shown && shown->kind == SupportSheet::Kind::ticketDetail && shown->ticket.id == ticketID &&
           shown->session == session;
}

}  // namespace tessiv
