#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

class JsonValue;

// When an announcement was published. The panel may send any 64-bit count of
// seconds, far beyond what a date type holds, so the count is kept as sent
// and only turned into a date for display.
struct PanelAnnouncementTime {
    qint64 seconds = 0;       // since 1970-01-01T00:00:00Z, any sign
    int milliseconds = 0;     // 0 to 999, from an ISO 8601 text

    // Invalid when the instant lies beyond what QDateTime can hold.
    QDateTime toDateTime() const;

    friend bool operator==(const PanelAnnouncementTime&, const PanelAnnouncementTime&) = default;
};

// One announcement of the panel ("user/notice/fetch").
struct PanelAnnouncement {
    qint64 id = 0;
    QString title;
    QString content;
    std::optional<PanelAnnouncementTime> publishedAt;

    // "id" a required integer (any value), "title" a required text, "content"
    // a text or empty when missing or null, "created_at" Unix seconds of any
    // sign or an ISO 8601 text (UTC when no zone is written); an unreadable
    // time is no time.
    static PanelAnnouncement fromJson(const JsonValue& value);
    // The time rule alone, for a "created_at" value.
    static std::optional<PanelAnnouncementTime> publishedTime(const JsonValue* value);

    friend bool operator==(const PanelAnnouncement&, const PanelAnnouncement&) = default;
};

// One page of announcements as the panel sends it: a bare list, or an object
// with the required list "data" and the lenient integer "total".
struct AnnouncementsPayload {
    QList<PanelAnnouncement> data;
    std::optional<qint64> total;

    static AnnouncementsPayload fromJson(const JsonValue& value);
};

struct PanelAnnouncementPage {
    static constexpr qint64 kPageSize = 5;

    QList<PanelAnnouncement> items;
    bool hasMore = false;

    // Pages below 2 ask for the first page.
    static qint64 effectivePage(qint64 page) { return page >= 2 ? page : 1; }
    // An empty page has nothing after it. Without a total, a full page of 5
    // suggests more; with one, a later page exists for that many entries.
    static PanelAnnouncementPage from(AnnouncementsPayload payload, qint64 effectivePage);

    friend bool operator==(const PanelAnnouncementPage&, const PanelAnnouncementPage&) = default;
};

}  // namespace tessiv
