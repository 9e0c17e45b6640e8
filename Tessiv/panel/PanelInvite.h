#pragma once

#include "panel/PanelDecimal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

// The panel's commission settings ("user/comm/config").
struct PanelCommissionOptions {
    // In the panel's order; blank entries, entries with control characters
    // and repeats (canonically equivalent texts) left out; kept as they came.
    QStringList withdrawalMethods;
    bool withdrawalsClosed = false;
    QString currencyCode = QStringLiteral("CNY");  // upper case A-Z only

    // Fails only when the value is not an object.
    static PanelCommissionOptions fromJson(const JsonValue& value);

    friend bool operator==(const PanelCommissionOptions&, const PanelCommissionOptions&) = default;
};

// The part of the panel's configuration ("config") that gives the prefix of
// invitation links.
struct InviteLinkConfiguration {
    struct Links {
        std::optional<QString> invite;
    };
    std::optional<Links> links;

    static InviteLinkConfiguration fromJson(const JsonValue& value);
};

// The account's invitation figures, read by position from the "stat" list.
struct PanelInviteStatistics {
    std::optional<qint64> invitedCount;
    std::optional<PanelDecimal> commissionRatePercent;
    std::optional<PanelDecimal> pendingCommissionCents;
    std::optional<PanelDecimal> availableCommissionCents;

    // Positions 0 (a whole number of 0 or more), 2, 3 (not negative) and 4.
    static PanelInviteStatistics fromStat(const QList<std::optional<PanelDecimal>>& stat);

    friend bool operator==(const PanelInviteStatistics&, const PanelInviteStatistics&) = default;
};

// The reply of "invites": the codes and the statistics.
struct InviteCodesPayload {
    struct Entry {
        QString code;  // trimmed, 1 to 128 bytes, no control characters
        std::optional<QDateTime> createdAt;

        static Entry fromJson(const JsonValue& value);

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    QList<Entry> codes;  // one bad entry fails the reply
    PanelInviteStatistics statistics;  // empty when "stat" is not a list

    static InviteCodesPayload fromJson(const JsonValue& value);
};

struct PanelInviteCode {
    QString code;
    std::optional<QDateTime> createdAt;
    std::optional<QUrl> shareURL;

    friend bool operator==(const PanelInviteCode&, const PanelInviteCode&) = default;
};

struct PanelInviteOverview {
    QList<PanelInviteCode> codes;  // reply order, each code text once
    PanelInviteStatistics statistics;
    std::optional<PanelCommissionOptions> commissionOptions;  // none when they could not be read

    // The codes of the payload, a repeated code text dropped (the first kept),
    // each with its share address when a prefix is known.
    static QList<PanelInviteCode> inviteCodes(const QList<InviteCodesPayload::Entry>& entries,
                                              const std::optional<QString>& prefix);

    friend bool operator==(const PanelInviteOverview&, const PanelInviteOverview&) = default;
};

// The share address of a code: the trimmed prefix (at most 2048 bytes, ending
// in "=" or "/", an https address without user information) joined with the
// percent-encoded code, on the prefix's own host and port; nothing otherwise.
std::optional<QUrl> invitationURL(const QString& prefix, const QString& code);

// One commission record ("user/invite/details"); amounts in cents of the
// commission currency.
struct PanelCommissionRecord {
    qint64 id = 0;
    QString orderNumber;
    PanelDecimal orderAmountCents;
    PanelDecimal commissionAmountCents;
    std::optional<QDateTime> createdAt;

    static PanelCommissionRecord fromJson(const JsonValue& value);

    friend bool operator==(const PanelCommissionRecord&, const PanelCommissionRecord&) = default;
};

struct PanelCommissionPage {
    static constexpr qint64 kPageSize = 10;

    QList<PanelCommissionRecord> records;
    bool hasMore = false;  // a full page: more than 9 records

    static PanelCommissionPage from(QList<PanelCommissionRecord> records);

    friend bool operator==(const PanelCommissionPage&, const PanelCommissionPage&) = default;
};

}  // namespace tessiv
