// Readers of the announcement, store and order records of panel replies.
#include "panel/PanelAnnouncement.h"
#include "panel/PanelCheckout.h"
#include "panel/PanelDecimalValue.h"
#include "panel/PanelObjectReader.h"
#include "panel/PanelOrder.h"
#include "panel/PanelPeriod.h"
#include "panel/PanelPlan.h"
#include "panel/PanelText.h"
#include "service/JsonValue.h"
#include "service/PanelError.h"

#include <QTimeZone>

namespace tessiv {

namespace {

// Counted in UTF-8 bytes, not in characters.
constexpr qsizetype kCheckoutTextLimit = 4096;

// A JSON text, trimmed, of 1 to 4096 bytes without control characters.
std::optional<QString> checkoutText(const JsonValue* value) {
    // Null is accepted so that the result of reader.member() can be passed in unchecked.
    if (!value || !value->isString()) return std::nullopt;
    const QString text = trimmedText(*value->toQString());
    const qsizetype size = utf8Size(text);
    if (size < 1 || size > kCheckoutTextLimit || hasControlCharacter(text)) return std::nullopt;
    return text;
}

}  // namespace

// --- decimals

std::optional<PanelDecimal> panelNumberDecimal(const JsonValue& value) {
    // Parses the number's text instead of going through a double, which could not hold a fraction
    // such as 0.1 exactly.
    if (!value.isNumber()) return std::nullopt;
    const auto text = value.numberText();
    return text ? PanelDecimal::parse(*text) : std::nullopt;
}

// Accepts ASCII digits with at most one point and digits on both sides of it. "12.50" splits into
// "12" and "50" and passes; "5.", ".5", "1.2.3", "1e3" and an empty text fail.
bool isPlainDecimalText(QStringView text) {
    const auto pieces = text.split(u'.');
    if (pieces.size() < 1 || pieces.size() > 2) return false;
    for (const QStringView piece : pieces) {
        if (piece.isEmpty()) return false;
        for (const QChar c : piece) {
            if (c < u'0' || c > u'9') return false;
        }
    }
    return true;
}

// Takes a JSON number or a text holding a plain decimal; anything else gives an empty value
// instead of an error. One leading minus is set aside for the check only: "-3.5" is examined as
// "3.5" but parsed whole, while "--3" and "+3" are refused.
PanelDecimalValue PanelDecimalValue::fromJson(const JsonValue& value) {
    if (auto number = panelNumberDecimal(value)) return {number};
    const QString text = value.isString() ? trimmedText(*value.toQString()) : QString();
    const QStringView examined = text.startsWith(u'-') ? QStringView(text).mid(1) : QStringView(text);
    if (!isPlainDecimalText(examined)) return {};
    return {PanelDecimal::fromText(text)};
}

// --- announcements

QDateTime PanelAnnouncementTime::toDateTime() const {
    // QDateTime counts milliseconds in 64 bits; stay well inside that.
    constexpr qint64 kLimit = 9'000'000'000'000'000LL / 1000;
    // The limit comes to 9,000,000,000,000 seconds, so the product below stays near 9 × 10^15 and
    // cannot overflow. Testing before multiplying matters; a value outside gives an invalid
    // QDateTime.
    if (seconds > kLimit || seconds < -kLimit) return {};
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + milliseconds, QTimeZone::utc());
}

// Gives nothing for a missing or unreadable time instead of throwing, so a bad date does not cost
// the announcement itself.
std::optional<PanelAnnouncementTime> PanelAnnouncement::publishedTime(const JsonValue* value) {
    if (!value) return std::nullopt;
    // An integer is taken as whole seconds since the epoch and wins over the date reading below.
    if (const auto seconds = panelInteger(*value)) return PanelAnnouncementTime{*seconds, 0};
    if (!value->isString()) return std::nullopt;
    const QString text = *value->toQString();
    // A date and a time, "T" between them; a date alone is not a time.
    if (text.size() < 11 || text[10] != u'T') return std::nullopt;
    // Tried with milliseconds first so that a written fraction is kept; the plain ISO form is the
    // fallback.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    // Without a written zone Qt takes local time; the panel means UTC.
    if (time.timeSpec() == Qt::LocalTime) time.setTimeZone(QTimeZone::utc());
    const qint64 msecs = time.toMSecsSinceEpoch();
    qint64 seconds = msecs / 1000;
    qint64 rest = msecs % 1000;
    // C++ division rounds toward zero, so times before 1970 leave a negative rest. For -1500 ms
    // the division gives -1 and -500, corrected to -2 and 500, which toDateTime() turns back into
    // -1500.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return PanelAnnouncementTime{seconds, static_cast<int>(rest)};
}

PanelAnnouncement PanelAnnouncement::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelAnnouncement announcement;
    announcement.id = reader.requiredInteger("id");
    announcement.title = reader.requiredText("title");
    announcement.content = reader.optionalText("content").value_or(QString());
    announcement.publishedAt = publishedTime(reader.member("created_at"));
    return announcement;
}

AnnouncementsPayload AnnouncementsPayload::fromJson(const JsonValue& value) {
    AnnouncementsPayload payload;
    // A bare array carries no total, so total stays unset and the page size decides whether more
    // follows.
    if (value.isArray()) {
        payload.data = PanelObjectReader::decodeList(value, PanelAnnouncement::fromJson);
        return payload;
    }
    const PanelObjectReader reader(value);
    payload.data = reader.requiredList("data", PanelAnnouncement::fromJson);
    payload.total = reader.integer("total");
    return payload;
}

PanelAnnouncementPage PanelAnnouncementPage::from(AnnouncementsPayload payload, qint64 effectivePage) {
    PanelAnnouncementPage page;
    page.items = std::move(payload.data);
    // An empty page ends the list whatever total claims, so a wrong total cannot keep the caller
    // asking for more.
    if (page.items.isEmpty()) {
        page.hasMore = false;
    } else if (!payload.total) {
        // With no total, a full page suggests another. If it was in fact the last, the next
        // request comes back empty and ends the list.
        page.hasMore = page.items.size() == kPageSize;
    } else {
        // Subtracting one gives the number of full pages before the last item. With 11 items and 5
        // a page, 10 / 5 = 2, so page 2 has more and page 3 does not; with 10 items, 9 / 5 = 1 and
        // page 2 is the last. The test for at least 1 comes first and also keeps the subtraction
        // from overflowing.
        page.hasMore = *payload.total >= 1 && (*payload.total - 1) / kPageSize >= effectivePage;
    }
    return page;
}

// --- periods, plans and payment methods

QString rawValue(PanelPeriod period) {
    // These texts do double duty: they are the price keys of a plan record and the period values
    // in orders and in createOrder, so changing one affects both reading and sending.
    switch (period) {
        case PanelPeriod::month: return QStringLiteral("month_price");
        case PanelPeriod::quarter: return QStringLiteral("quarter_price");
        case PanelPeriod::halfYear: return QStringLiteral("half_year_price");
        case PanelPeriod::year: return QStringLiteral("year_price");
        case PanelPeriod::twoYears: return QStringLiteral("two_year_price");
        case PanelPeriod::threeYears: return QStringLiteral("three_year_price");
        case PanelPeriod::oneTime: return QStringLiteral("onetime_price");
        case PanelPeriod::resetTraffic: return QStringLiteral("reset_price");
    }
    return {};
}

// The inverse of rawValue(), matching exactly and with regard to case; an unknown text gives
// nothing.
std::optional<PanelPeriod> panelPeriod(QStringView text) {
    for (const PanelPeriod period : kAllPanelPeriods) {
        if (text == rawValue(period)) return period;
    }
    return std::nullopt;
}

PanelPlan PanelPlan::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelPlan plan;
    plan.id = reader.requiredInteger("id");
    plan.name = reader.requiredText("name");
    plan.content = reader.optionalText("content").value_or(QString());
    plan.transferGB = reader.integer("transfer_enable");
    plan.remainingCapacity = reader.integer("capacity_limit");
    for (const PanelPeriod period : kAllPanelPeriods) {
        // The key must be a named local, because the string_view passed below only points into its
        // bytes.
        const QByteArray key = rawValue(period).toLatin1();
        const auto price = reader.integer(std::string_view(key.constData(), static_cast<std::size_t>(key.size())));
        // A price of zero is kept as a real price; a missing or negative one leaves the period out
        // of the map.
        if (price && *price >= 0) plan.prices.insert(period, *price);
    }
    return plan;
}

PanelPaymentMethod PanelPaymentMethod::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelPaymentMethod method;
    method.id = reader.requiredInteger("id");
    method.name = reader.requiredText("name");
    method.fixedFee = reader.integer("handling_fee_fixed").value_or(0);
    // The percentage may arrive as a number or as text. One that is absent, unparsable or of
    // another kind leaves the default decimal and does not fail the method.
    if (const JsonValue* percent = reader.member("handling_fee_percent")) {
        if (percent->isNumber()) {
            method.percentageFee = panelNumberDecimal(*percent).value_or(PanelDecimal());
        } else if (percent->isString()) {
            method.percentageFee = PanelDecimal::fromText(trimmedText(*percent->toQString())).value_or(PanelDecimal());
        }
    }
    return method;
}

// --- orders

PanelOrderStatus::Case PanelOrderStatus::kind() const {
    switch (m_code) {
        case 0: return Case::pending;
        case 1: return Case::processing;
        case 2: return Case::cancelled;
        case 3: return Case::completed;
        case 4: return Case::discounted;
        default: return Case::unknown;
    }
}

PanelOrder PanelOrder::fromJson(const JsonValue& value) {
    const PanelObjectReader reader(value);
    PanelOrder order;
    order.orderNumber = reader.requiredText("trade_no");
    // An order without a plan is accepted, but a plan that is present must have a name or the
    // whole order fails.
    if (reader.hasValue("plan")) order.planName = PanelObjectReader(*reader.member("plan")).requiredText("name");
    // A period text that panelPeriod() does not know leaves the period empty and the order
    // readable.
    if (const auto period = reader.optionalText("period")) order.period = panelPeriod(*period);
    order.amountDue = reader.requiredInteger("total_amount");
    order.balanceApplied = reader.integer("balance_amount").value_or(0);
    order.status = PanelOrderStatus::fromCode(reader.requiredInteger("status"));
    order.createdAt = reader.timestamp("created_at");
    return order;
}

OrderStatusPayload OrderStatusPayload::fromJson(const JsonValue& value) {
    // The status may be the bare value, as a number or text, or sit under "data" in an object. A
    // scalar that holds no integer falls through to the object reading.
    if (value.isNumber() || value.isString()) {
        if (const auto code = panelInteger(value)) return {PanelOrderStatus::fromCode(*code)};
    }
    const PanelObjectReader reader(value);
    return {PanelOrderStatus::fromCode(reader.requiredInteger("data"))};
}

// --- checkout

CheckoutPayload CheckoutPayload::fromJson(const JsonValue& value) {
    CheckoutPayload payload;
    if (value.isObject()) {
        const PanelObjectReader reader(value);
        // An absent type stays unset, which PanelCheckout::from treats as its own case; a present
        // one must be an integer.
        if (reader.contains("type")) payload.type = reader.requiredInteger("type");
        payload.text = checkoutText(reader.member("data"));
        // The same "data" member is read both as text and as a flag; the type decides later which
        // of the two counts.
        payload.completed = reader.flag("data", PanelFlagVariant::oneMeansYes).value_or(false);
        return payload;
    }
    payload.text = checkoutText(&value);
    payload.completed = value.toBool() == true;
    return payload;
}

// Returns an absolute https address with a host, or nothing. Given a base, a relative text such as
// "/pay/1" is resolved against it first; without one it is refused as relative. The scheme and
// host are checked after resolving, so they are those of the final address.
std::optional<QUrl> httpsURL(const QString& text, const std::optional<QUrl>& base) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    if (base) url = base->resolved(url);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    if (url.scheme().toLower() != u"https") return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    // An address with a user name or password in it is refused.
    if (!url.userName().isEmpty() || !url.password().isEmpty()) return std::nullopt;
    return url;
}

PanelCheckout PanelCheckout::from(const CheckoutPayload& payload, const QUrl& websiteURL) {
    const auto absolute = [&]() { return payload.text ? httpsURL(*payload.text) : std::nullopt; };
    // This tests for an absent type, not for zero; type 0 goes on to the switch. Completion is
    // looked at before the link.
    if (!payload.type) {
        if (payload.completed) return paid();
        if (const auto url = absolute()) return paymentLink(*url);
        throw PanelError::unsupportedCheckout();
    }
    switch (*payload.type) {
        case 0:
            // Type 0 needs an absolute address, whereas type 1 below may be relative to the
            // website.
            if (const auto url = absolute()) return paymentLink(*url);
            break;
        case 1:
            if (payload.text) {
                if (const auto url = httpsURL(*payload.text, websiteURL)) return redirect(*url);
            }
            break;
        case -1:
        case 2:
            // For -1 and 2 the type alone does not prove payment; without the completed flag the
            // checkout ends in the error below.
            if (payload.completed) return paid();
            break;
        default:
            break;
    }
    throw PanelError::unsupportedCheckout();
}

}  // namespace tessiv
