#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

// The reply of "user/order/checkout": the panel's kind of payment step, the
// address or other text it sent, and whether the order is settled already.
struct CheckoutPayload {
    std::optional<qint64> type;
    std::optional<QString> text;  // trimmed, 1 to 4096 bytes, no control characters
    bool completed = false;

    // An object ("type" a required integer when present, even null fails;
    // "data" the text or the settled flag), or any single value on its own.
    static CheckoutPayload fromJson(const JsonValue& value);
};

// Where the user pays for an order, or that nothing is left to pay.
struct PanelCheckout {
    enum class Kind { redirect, paymentLink, panelWebsite, paid };

    Kind kind = Kind::paid;
    QUrl url;  // empty for paid

    static PanelCheckout redirect(QUrl url) { return {Kind::redirect, std::move(url)}; }
    static PanelCheckout paymentLink(QUrl url) { return {Kind::paymentLink, std::move(url)}; }
    static PanelCheckout panelWebsite(QUrl url) { return {Kind::panelWebsite, std::move(url)}; }
    static PanelCheckout paid() { return {Kind::paid, {}}; }

    // The checkout mapping: type absent pays when settled, else takes an
    // absolute https text as a payment link; 0 takes an absolute https text
    // as a payment link; 1 redirects to an https text resolved against the
    // website; -1 and 2 pay when settled. Anything else throws
    // PanelError::unsupportedCheckout.
    static PanelCheckout from(const CheckoutPayload& payload, const QUrl& websiteURL);

    friend bool operator==(const PanelCheckout&, const PanelCheckout&) = default;
};

// An absolute https address without user name or password, made from the
// text (not trimmed, strict parsing) relative to the base when one is given;
// nothing otherwise.
std::optional<QUrl> httpsURL(const QString& text, const std::optional<QUrl>& base = std::nullopt);

}  // namespace tessiv
