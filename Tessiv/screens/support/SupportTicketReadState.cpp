#include "screens/support/SupportTicketReadState.h"

#include "panel/PanelText.h"
#include "plist/PropertyList.h"

#include <QVariantMap>

#include <openssl/evp.h>

#include <algorithm>
#include <limits>

namespace tessiv {

namespace {

// An absent date sorts before every real one.
qint64 sortKey(const std::optional<QDateTime>& date) {
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

const QString kLatest = QStringLiteral("latestSupportID");
const QString kReadThrough = QStringLiteral("readThroughID");
const QString kSummary = QStringLiteral("verifiedSummary");
const QString kDate = QStringLiteral("date");
const QString kClosed = QStringLiteral("isClosed");
const QString kFromSupport = QStringLiteral("lastReplyIsFromSupport");

std::optional<qint64> integerOf(const QVariant& value) {
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int) return std::nullopt;
    return value.toLongLong();
}

std::optional<bool> booleanOf(const QVariant& value) {
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

// A ticket id as the stored key writes it: decimal digits, maybe a minus.
std::optional<qint64> idOf(const QString& key) {
    if (key.isEmpty() || key.size() > 20) return std::nullopt;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (!(c >= u'0' && c <= u'9') && !(i == 0 && c == u'-' && key.size() > 1)) return std::nullopt;
    }
    bool ok = false;
    const qint64 id = key.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

std::optional<SupportTicketReadState::Evidence> evidenceOf(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    const auto latest = integerOf(map.value(kLatest));
    const auto readThrough = integerOf(map.value(kReadThrough));
    if (!latest || !readThrough) return std::nullopt;
    SupportTicketReadState::Evidence evidence{*latest, *readThrough, std::nullopt};
    if (map.contains(kSummary)) {
        const QVariant summaryValue = map.value(kSummary);
        if (summaryValue.typeId() != QMetaType::QVariantMap) return std::nullopt;
        const QVariantMap summary = summaryValue.toMap();
        const auto closed = booleanOf(summary.value(kClosed));
        const auto fromSupport = booleanOf(summary.value(kFromSupport));
        if (!closed || !fromSupport) return std::nullopt;
        std::optional<QDateTime> date;
        if (summary.contains(kDate)) {
            const QVariant dateValue = summary.value(kDate);
            if (dateValue.typeId() != QMetaType::QDateTime || !dateValue.toDateTime().isValid()) return std::nullopt;
            date = dateValue.toDateTime();
        }
        evidence.verifiedSummary = SupportTicketReadState::Summary{date, *closed, *fromSupport};
    }
    return evidence;
}

}  // namespace

SupportTicketReadState::Summary SupportTicketReadState::Summary::of(const PanelSupportTicket& ticket) {
    return Summary{ticket.updatedAt ? ticket.updatedAt : ticket.createdAt,
                   ticket.status == PanelSupportTicketStatus::closed, ticket.lastReplyIsFromSupport};
}

QString SupportTicketReadState::storageKey(const QUrl& gatewayOrigin, const QString& email) {
    const QByteArray input = gatewayOrigin.toString(QUrl::FullyEncoded).toUtf8() + QByteArray(1, '\0') +
                             trimmedText(email).toLower().toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.constData(), static_cast<size_t>(input.size()), digest, &length, EVP_sha256(), nullptr);
    return QStringLiteral("tessiv.supportTickets.read.") +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

bool SupportTicketReadState::isMoreRecent(const PanelSupportTicket& a, const PanelSupportTicket& b) {
    const qint64 first = sortKey(a.updatedAt ? a.updatedAt : a.createdAt);
    const qint64 second = sortKey(b.updatedAt ? b.updatedAt : b.createdAt);
    if (first != second) return first > second;
    return a.id > b.id;
}

void SupportTicketReadState::sort(QList<PanelSupportTicket>& tickets) {
    std::stable_sort(tickets.begin(), tickets.end(), isMoreRecent);
}

std::optional<QByteArray> SupportTicketReadState::encode() const {
    QVariantMap top;
    for (const auto& [id, evidence] : m_entries) {
        QVariantMap entry{{kLatest, evidence.latestSupportID}, {kReadThrough, evidence.readThroughID}};
        if (const auto& summary = evidence.verifiedSummary) {
            QVariantMap stored{{kClosed, summary->isClosed}, {kFromSupport, summary->lastReplyIsFromSupport}};
            if (summary->date) stored.insert(kDate, summary->date->toUTC());
            entry.insert(kSummary, stored);
        }
        top.insert(QString::number(id), entry);
    }
    return platform::PropertyList::serialize(top, platform::PropertyList::Format::Binary);
}

SupportTicketReadState SupportTicketReadState::decode(const QByteArray& bytes) {
    const auto parsed = platform::PropertyList::parse(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap top = parsed->toMap();
    SupportTicketReadState state;
    for (auto it = top.cbegin(); it != top.cend(); ++it) {
        const auto id = idOf(it.key());
        const auto evidence = evidenceOf(it.value());
        // One unreadable entry makes the whole value count as absent.
        if (!id || !evidence || state.m_entries.count(*id) != 0) return {};
        state.m_entries.emplace(*id, *evidence);
    }
    return state;
}

bool SupportTicketReadState::record(const PanelSupportTicketDetail& detail, bool markAsRead) {
    const qint64 id = detail.ticket.id;
    const auto found = m_entries.find(id);
    const std::optional<Evidence> current =
        found != m_entries.end() ? std::optional<Evidence>(found->second) : std::nullopt;
    Evidence working = current.value_or(Evidence{});
    qint64 latest = 0;
    for (auto message = detail.messages.crbegin(); message != detail.messages.crend(); ++message) {
        if (!message->isFromCurrentUser) {
            latest = message->id;
            break;
        }
    }
    working.latestSupportID = std::max(working.latestSupportID, latest);
    if (markAsRead) working.readThroughID = std::max(working.readThroughID, latest);
    const Summary summary = Summary::of(detail.ticket);
    const qint64 recordedDate =
        sortKey(working.verifiedSummary ? working.verifiedSummary->date : std::optional<QDateTime>());
    if (latest >= (current ? current->latestSupportID : 0) && sortKey(summary.date) >= recordedDate) {
        working.verifiedSummary = summary;
    }
    if (current && *current == working) return false;
    m_entries[id] = working;
    return true;
}

QSet<qint64> SupportTicketReadState::unreadIDs(const QList<PanelSupportTicket>& tickets) const {
    QSet<qint64> unread;
    for (const auto& ticket : tickets) {
        const auto found = m_entries.find(ticket.id);
        if (found != m_entries.end() && found->second.isUnread()) unread.insert(ticket.id);
    }
    return unread;
}

QList<qint64> SupportTicketReadState::verificationBatch(const QList<PanelSupportTicket>& tickets,
                                                        const Attempts& lastAttempt) const {
    struct Candidate {
        qint64 attempt;
        const PanelSupportTicket* ticket;
    };
    std::vector<Candidate> candidates;
    QSet<qint64> seen;
    for (const auto& ticket : tickets) {
        if (seen.contains(ticket.id)) continue;
        seen.insert(ticket.id);
        const auto found = m_entries.find(ticket.id);
        const std::optional<Summary> verified =
            found != m_entries.end() ? found->second.verifiedSummary : std::nullopt;
        const Summary summary = Summary::of(ticket);
        if (!ticket.lastReplyIsFromSupport && !verified) continue;
        if (summary.date && verified && verified->date && *summary.date < *verified->date) continue;
        if (verified && summary == *verified) continue;
        const auto attempt = lastAttempt.constFind(ticket.id);
        candidates.push_back(
            {attempt != lastAttempt.cend() ? attempt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(),
             &ticket});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.attempt != b.attempt) return a.attempt < b.attempt;
        return isMoreRecent(*a.ticket, *b.ticket);
    });
    QList<qint64> batch;
    QSet<qint64> taken;
    for (const auto& candidate : candidates) {
        if (batch.size() == kBatchLimit) return batch;
        batch.append(candidate.ticket->id);
        taken.insert(candidate.ticket->id);
    }
    for (const auto& ticket : tickets) {
        if (batch.size() == kBatchLimit) break;
        if (taken.contains(ticket.id) || ticket.status != PanelSupportTicketStatus::answered) continue;
        const auto found = m_entries.find(ticket.id);
        if (found == m_entries.end() || found->second.isUnread()) continue;
        batch.append(ticket.id);
        taken.insert(ticket.id);
    }
    return batch;
}

}  // namespace tessiv
