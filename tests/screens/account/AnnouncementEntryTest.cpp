/*
 * Checks how announcement HTML becomes plain text, from a lone character reference up to a whole
 * entry. Long bodies are compared with companion files on disk, while references and titles use
 * tables in the code. Further tests cover the fields an entry carries over and inputs large enough
 * to strain a pattern engine.
 */
#include "screens/account/AnnouncementEntry.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

// A file that cannot be opened fails the test but lets it go on with an empty string. ADD_FAILURE
// is used because the fatal assertions need a function returning void.
QString readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Every announcement body under data/announcements cleans to the text of its
// .txt companion, byte for byte.
TEST(AnnouncementEntry, BodiesCleanToTheirExpectedText) {
    const QDir dir(testing::sourceDirectory() + QStringLiteral("/tests/screens/data/announcements"));
    const QStringList bodies = dir.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    // A wrong or empty directory would otherwise let the loop run zero times and the test pass.
    ASSERT_GE(bodies.size(), 20) << dir.path().toStdString();
    for (const QString& name : bodies) {
        SCOPED_TRACE(name.toStdString());
        const QString input = readUtf8(dir.filePath(name));
        // chopped(5) takes off ".html", so "a.html" is compared with "a.txt".
        const QString expected = readUtf8(dir.filePath(name.chopped(5) + QStringLiteral(".txt")));
        EXPECT_EQ(AnnouncementEntry::plainText(input).toStdString(), expected.toStdString());
    }
}

// An empty result means the reference is not decoded. Names are matched by case and come from a
// limited set, while the hexadecimal marker may be x or X. For numbers, 0x10FFFF is the last code
// point accepted; larger values, surrogates such as 0xDFFF, and control characters such as 0x9F
// and 10 are refused.
TEST(AnnouncementEntry, ReferencesDecodeOneAtATime) {
    struct Case {
        QString reference;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"&amp;", "&"},
        {"&nbsp;", " "},  // a plain space, so a line of it is blank
        {"&NBSP;", std::nullopt},
        {"&rdquo;", QString(QChar(0x201D))},
        {"&copy;", std::nullopt},
        {"&#32;", " "},
        {"&#x4e2d;", QString::fromUtf8("中")},
        {"&#X4E2D;", QString::fromUtf8("中")},
        {"&#x10FFFF;", QString::fromUcs4(U"\U0010FFFF", 1)},
        {"&#x110000;", std::nullopt},
        {"&#99999999;", std::nullopt},
        {"&#xDFFF;", std::nullopt},
        {"&#x9F;", std::nullopt},
        {"&#xE0001;", std::nullopt},  // a format character past the BMP
        {"&#10;", std::nullopt},
        {"&#x;", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        EXPECT_EQ(AnnouncementEntry::decoded(c.reference), c.expected);
    }
}

TEST(AnnouncementEntry, TitleIsOneLineWithSingleSpaces) {
    struct Case {
        QString title;
        QString expected;
    };
    // Tags, references and Unicode spaces are resolved before runs of white space shrink to one
    // space, so two &nbsp; in a row or a <br> each end as a single space. A title made only of a
    // comment becomes empty. The zero-width space does not count as white space and stays.
    const std::vector<Case> cases = {
        {"  Planned\tmaintenance \n tonight ", "Planned maintenance tonight"},
        {QString::fromUtf8("维护\u00A0\u3000通知\u2028结束"), QString::fromUtf8("维护 通知 结束")},
        {"<b>New</b>&nbsp;&nbsp;nodes<br>online", "New nodes online"},
        {"<!-- only a comment -->", ""},
        {"Line\r\n\r\nbreak", "Line break"},
        {QString::fromUtf8("a \u0301b"), "a b"},  // the mark belongs to the space
        {QString::fromUtf8("zero\u200Bwidth"), QString::fromUtf8("zero\u200Bwidth")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const AnnouncementEntry entry(PanelAnnouncement{7, c.title, QStringLiteral("body"), std::nullopt});
        EXPECT_EQ(entry.title, c.expected);
    }
}

// A negative id passes through unchanged, and the run of empty lines between the paragraphs
// shrinks to one.
TEST(AnnouncementEntry, EntryKeepsIdTimeAndCleanedBody) {
    const PanelAnnouncementTime time{1767614400, 250};
    const AnnouncementEntry entry(
        PanelAnnouncement{-9, QStringLiteral("T"), QStringLiteral("<p>a</p>\n\n\n<p>b</p>"), time});
    EXPECT_EQ(entry.id, -9);
    EXPECT_EQ(entry.content, QStringLiteral("a\n\nb"));
    EXPECT_EQ(entry.publishedAt, time);
}

// Large inputs of the shapes that make backtracking patterns slow still come
// out right; their speed is measured by bench_announcement_clean.
TEST(AnnouncementEntry, LargeInputsCleanCompletely) {
    // No tag here is ever closed by ">", so the text must survive whole apart from its trailing
    // space.
    const QString openings = QStringLiteral("<script ").repeated(20000);
    EXPECT_EQ(AnnouncementEntry::plainText(openings), openings.trimmed());
    // The 20000 repeats hold 40000 line breaks with blanks between them, and must come out as one
    // empty line.
    const QString blanks = QStringLiteral("a") + QStringLiteral("\n  \n \t").repeated(20000) + QStringLiteral("\nb");
    EXPECT_EQ(AnnouncementEntry::plainText(blanks), QStringLiteral("a\n\nb"));
    EXPECT_EQ(AnnouncementEntry::plainText(QStringLiteral("&amp;").repeated(20000)), QStringLiteral("&").repeated(20000));
    // Unclosed elements over 2 MiB still remove everything after them: a
    // match the engine gave up on would leave the text in place.
    const QString body = QStringLiteral("text line\n").repeated(2 * 1024 * 1024 / 10);
    for (const QString& opening : {QStringLiteral("<!--"), QStringLiteral("<script>"), QStringLiteral("<svg>")}) {
        SCOPED_TRACE(opening.toStdString());
        EXPECT_EQ(AnnouncementEntry::plainText(QStringLiteral("kept") + opening + body), QStringLiteral("kept"));
    }
    // A link is reduced to its label: the brackets and the target go, and the 2097152 letters
    // remain.
    const QString link = QStringLiteral("[") + QStringLiteral("a").repeated(2 * 1024 * 1024) + QStringLiteral("](x)");
    EXPECT_EQ(AnnouncementEntry::plainText(link).size(), 2 * 1024 * 1024);
}

}  // namespace
}  // namespace tessiv
