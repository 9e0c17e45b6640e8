#pragma once

#include "panel/PanelAnnouncement.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessiv {

// One announcement as the sheet shows it: title and body already plain text.
// Operators write announcements in HTML, Markdown or plain text; nothing of
// them is ever rendered, so the cleaning below is all the markup handling
// there is. Built once when a page is appended and never changed.
struct AnnouncementEntry {
    qint64 id = 0;
    // One line, words separated by single spaces; may be empty.
    QString title;
    // Keeps its line breaks, at most one blank line in a row, no white space
    // at either end; may be empty.
    QString content;
    std::optional<PanelAnnouncementTime> publishedAt;

    explicit AnnouncementEntry(const PanelAnnouncement& announcement);

    // Markup to text: comments, embedded code and media, line-break tags,
    // other tags, Markdown links and images, entities, blank lines, then the
    // white space at both ends. Each step scans its input once and never
    // scans its own replacements again.
    static QString plainText(const QString& text);
    // One level of character references: "&amp;lt;" becomes "&lt;".
    static QString decodeEntities(const QString& text);
    // The text of one reference from "&" through ";", or nothing when it
    // stays as written (unknown name, unreadable number, a surrogate, a
    // value past U+10FFFF, a control or format character).
    static std::optional<QString> decoded(QStringView reference);

    friend bool operator==(const AnnouncementEntry&, const AnnouncementEntry&) = default;
};

}  // namespace tessiv
