// Readers of the invitation and commission records of panel replies.
#include "panel/PanelDecimalValue.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelInvite.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelText.h"
#include "service/JsonValue.h"

#include <QSet>

namespace tessiv {

namespace {

// Both limits count UTF-8 bytes, not characters: a code of three-byte characters may have 42 of
// them (126 bytes), not 43.
constexpr qsizetype kInviteCodeLimit = 128;
constexpr qsizetype kInvitePrefixLimit = 2048;

bool isUpperAsciiWord(const QString& text) {
    for (const QChar c : text) {
        if (c < u'A' || c > u'Z') return false;
    }
    // The loop passes an empty text, so emptiness is refused here.
    return !text.isEmpty();
}

}  // namespace

// Past the object check, unreadable members fall back to defaults instead of failing. One element
// of "withdraw_methods" that is not a text empties the whole list.
PanelCommissionOptions PanelCommissionOptions::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelCommissionOptions options;
    QStringList seen;  // in canonical composition, so equivalent spellings meet
    for (const QString& method : reader.defaultedTextList("withdraw_methods")) {
        if (trimmedText(method).isEmpty() || hasControlCharacter(method)) continue;
        // An "é" written as one code point and as "e" plus a combining accent compare equal in
        // this form. Only the comparison uses it; the list keeps the panel's spelling, which a
        // withdrawal sends back.
        const QString canonical = method.normalized(QString::NormalizationForm_C);
        if (seen.contains(canonical)) continue;
        seen.append(canonical);
        options.withdrawalMethods.append(method);
    }
    // A missing or unreadable flag leaves withdrawals open; 1, 2 or the text "1" closes them.
    options.withdrawalsClosed = reader.flag("withdraw_close", PanelFlagVariant::nonZeroMeansYes).value_or(false);
    // Upper case is made before the check, so " usd " gives "USD", while "US$" or a missing
    // currency gives "CNY".
    const QString currency = trimmedText(reader.lenientText("currency").value_or(QString())).toUpper();
    options.currencyCode = isUpperAsciiWord(currency) ? currency : QStringLiteral("CNY");
    return options;
}

InviteLinkConfiguration InviteLinkConfiguration::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    InviteLinkConfiguration configuration;
    // A missing or null "links" is simply none, but one of another type than object throws, as
    // does an "invite" that is neither text nor null.
    if (reader.hasValue("links")) {
        const PanelObjectReader links(*reader.member("links"));
        configuration.links = Links{links.optionalText("invite")};
    }
    return configuration;
}

// Each position has its own length check, so a short list still fills what it reaches: three
// entries can give the count and the pending commission. Position 1 is not read.
PanelInviteStatistics PanelInviteStatistics::fromStat(const QList<std::optional<PanelDecimal>>& stat) {
    PanelInviteStatistics statistics;
    if (!stat.isEmpty() && stat[0]) {
        const auto count = stat[0]->toInt64();
        if (count && *count >= 0) statistics.invitedCount = count;
    }
    // Positions 2 and 4 are taken as they are, negative amounts included.
    if (stat.size() >= 3) statistics.pendingCommissionCents = stat[2];
    if (stat.size() >= 4 && stat[3] && !stat[3]->isNegative()) statistics.commissionRatePercent = stat[3];
    if (stat.size() >= 5) statistics.availableCommissionCents = stat[4];
    return statistics;
}

InviteCodesPayload::Entry InviteCodesPayload::Entry::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    Entry entry;
    entry.code = trimmedText(reader.requiredText("code"));
    // Measured after trimming, so a blank code has size 0 and is refused. The exception passes
    // through requiredList and fails the whole reply, whereas a bad "created_at" only leaves the
    // time out.
    const qsizetype size = utf8Size(entry.code);
    if (size < 1 || size > kInviteCodeLimit || hasControlCharacter(entry.code)) {
        throw PanelDecodingError("code", "Invalid invite code.");
    }
    entry.createdAt = reader.timestamp("created_at");
    return entry;
}

InviteCodesPayload InviteCodesPayload::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    InviteCodesPayload payload;
    payload.codes = reader.requiredList("codes", Entry::fromJson);
    QList<std::optional<PanelDecimal>> stat;
    if (const JsonValue* list = reader.member("stat"); list && list->isArray()) {
        // An unreadable element is appended as an empty entry to hold its place: in [3, "x", 50]
        // the 50 stays at position 2.
        for (const JsonValue& element : list->elements()) stat.append(PanelDecimalValue::fromJson(element).number);
    }
    payload.statistics = PanelInviteStatistics::fromStat(stat);
    return payload;
}

std::optional<QUrl> invitationURL(const QString& prefix, const QString& code) {
    const QString trimmed = trimmedText(prefix);
    if (utf8Size(trimmed) > kInvitePrefixLimit) return std::nullopt;
    // The ending makes the code a value or path segment of its own; appended straight to a host
    // name, it would change the host.
    if (!trimmed.endsWith(u'=') && !trimmed.endsWith(u'/')) return std::nullopt;
    const auto base = httpsURL(trimmed);
    if (!base) return std::nullopt;
    // Reserved characters are encoded so that the code cannot add parts to the address: "a/b?c"
    // becomes "a%2Fb%3Fc".
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(code));
    const auto joined = httpsURL(trimmed + encoded);
    if (!joined) return std::nullopt;
    // The joined text is parsed anew and compared with the prefix alone. A port that is not
    // written reads as -1 on both sides and so matches.
    if (joined->host().compare(base->host(), Qt::CaseInsensitive) != 0) return std::nullopt;
    if (joined->port() != base->port()) return std::nullopt;
    return joined;
}

QList<PanelInviteCode> PanelInviteOverview::inviteCodes(const QList<InviteCodesPayload::Entry>& entries,
                                                        const std::optional<QString>& prefix) {
    QList<PanelInviteCode> codes;
    QSet<QString> seen;
    for (const auto& entry : entries) {
        // Codes compare exactly, so "Ab" and "AB" both stay. The set only answers the lookup; the
        // list keeps the order.
        if (seen.contains(entry.code)) continue;
        seen.insert(entry.code);
        // A prefix that gives no valid address costs the code its link, not its place in the list.
        codes.append(PanelInviteCode{entry.code, entry.createdAt,
                                     prefix ? invitationURL(*prefix, entry.code) : std::nullopt});
    }
    return codes;
}

PanelCommissionRecord PanelCommissionRecord::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    // Makes the lenient decimal reader strict: a missing, null or unreadable amount fails the
    // record under its own key. Amounts may come as numbers or texts, and negative ones pass.
    const auto amount = [&reader](std::string_view key) {
        const JsonValue* member = reader.member(key);
        if (!member) throw PanelDecodingError(std::string(key), "Expected a decimal number.");
        const auto number = PanelDecimalValue::fromJson(*member).number;
        if (!number) throw PanelDecodingError(std::string(key), "Expected a decimal number.");
        return *number;
    };
    PanelCommissionRecord record;
    record.id = reader.requiredInteger("id");
    record.orderNumber = reader.requiredText("trade_no");
    record.orderAmountCents = amount("order_amount");
    record.commissionAmountCents = amount("get_amount");
    record.createdAt = reader.timestamp("created_at");
    return record;
}

PanelCommissionPage PanelCommissionPage::from(QList<PanelCommissionRecord> records) {
    PanelCommissionPage page;
    // The size is read before the list is moved away. 9 records mean no more and 10 mean more,
    // even if the tenth is the last, so a following page can be empty.
    page.hasMore = records.size() > kPageSize - 1;
    page.records = std::move(records);
    return page;
}

}  // namespace tessiv
