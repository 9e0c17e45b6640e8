/*
 * Feeds plan descriptions, as loose HTML or plain text, to StorePlanContent::lines and compares
 * the returned lines exactly. Every test but the last is a table handed to one helper, which names
 * a failing row by its text. The last test uses very long markup that mostly never closes and
 * checks the answer against a second run in a separate process, where the regular expression
 * engine has its JIT off. That run needs the built devtool.
 */
#include "screens/store/StorePlanContent.h"

#include "PanelFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace tessiv;
using namespace Qt::StringLiterals;

namespace {

struct Row {
    QString text;
    QStringList lines;
};

void expectLines(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Cut to 80 characters so that a long row does not flood the failure message.
        SCOPED_TRACE(row.text.left(80).toStdString());
        EXPECT_EQ(StorePlanContent::lines(row.text), row.lines);
    }
}

// The lines the devtool prints for `text` when PCRE2's JIT is switched off.
QStringList linesWithoutJit(const QString& text) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The switch goes into a copy of the environment, so only the child process loses the JIT and
    // this one keeps its setting.
    environment.insert(QStringLiteral("QT_ENABLE_REGEXP_JIT"), QStringLiteral("0"));
    process.setProcessEnvironment(environment);
    process.start(tessiv::testing::builtTool(QStringLiteral("devtool/tessiv-devtool")),
                  {QStringLiteral("store"), QStringLiteral("plan-lines")});
    process.write(text.toUtf8());
    // Closing the channel marks the end of the input for a tool that reads until there is no more.
    process.closeWriteChannel();
    // The marker line makes a failed or timed-out run (two minutes) differ from real output; an
    // empty list could pass for a text without lines.
    if (!process.waitForFinished(120'000) || process.exitCode() != 0) return {QStringLiteral("<devtool failed>")};
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST(planContent, PlainTextAndLineBreaks) {
    // The literals are split after \x0B and \x0C because a hex escape takes in every hex digit
    // that follows: "\x0BC" would be one escape, not a vertical tab and a C.
    expectLines({
        {"A\n\n  B  \r\nC\u2028D", {"A", "B", "C", "D"}},
        {"A\rB\x0B" "C\x0C" "D\u0085E\u2029F", {"A", "B", "C", "D", "E", "F"}},
        {"\t \u3000\n \u00A0 \n", {}},
        {"", {}},
        {"  one line  ", {"one line"}},
    });
}

TEST(planContent, TagsTable) {
    // Block tags break the line; inline and table tags vanish without one, so two cells give "AB".
    // A quoted ">" does not end a tag. An unclosed style or comment swallows the rest, while "<"
    // before a space or digit stays text.
    expectLines({
        {"<p>A</p><p>B</p>", {"A", "B"}},
        {"A<br>B", {"A", "B"}},
        {"A<BR/>B", {"A", "B"}},
        {"A<br />B", {"A", "B"}},
        {"<ul><li>One</li><li>Two</li></ul>", {"One", "Two"}},
        {"<b>A</b><span>B</span>", {"AB"}},
        {"<table><tr><td>A</td><td>B</td></tr></table>", {"AB"}},
        {"<div class=\"x>y\">A</div>B", {"A", "B"}},
        {"<script>if (a<b) x = '>';</script>After", {"After"}},
        {"<SCRIPT type='text/javascript'>x<y</script >Z", {"Z"}},
        {"A<style>body { color: red } B", {"A"}},
        {"<svg viewBox=\"0 0 1 1\"/>A", {"A"}},
        {"<!-- note -->A", {"A"}},
        {"A<!-- open B", {"A"}},
        {"<!DOCTYPE html>A", {"A"}},
        {"a < b", {"a < b"}},
        {"a <3 b", {"a <3 b"}},
        {"<p> </p><br><div></div>", {}},
        {"<a \"x", {"<a \"x"}},
    });
}

TEST(planContent, EveryBlockTagBreaksInEveryForm) {
    // 16 tags in 4 forms and 2 letter cases give 128 rows; the six tags that must not break
    // follow.
    const QStringList tags = {"br", "div", "p",  "li", "ul", "ol", "hr", "blockquote",
                              "dd", "dt",  "h1", "h2", "h3", "h4", "h5", "h6"};
    std::vector<Row> rows;
    for (const QString& tag : tags) {
        for (const char* form : {"<%1>", "</%1>", "<%1/>", "<%1 class=\"c\">"}) {
            rows.push_back({"A" + QString::fromLatin1(form).arg(tag) + "B", {"A", "B"}});
            rows.push_back({"A" + QString::fromLatin1(form).arg(tag.toUpper()) + "B", {"A", "B"}});
        }
    }
    // Not block tags: no break.
    for (const char* tag : {"span", "b", "pre", "section", "h7", "td"}) rows.push_back({"A<" + QString::fromLatin1(tag) + ">B", {"AB"}});
    expectLines(rows);
}

TEST(planContent, ReferencesTable) {
    // References are decoded once and after the tags are gone: "&amp;lt;" ends as "&lt;", and
    // "&lt;b&gt;" shows as text. Decoding comes before the split, so "&#10;" starts a new line.
    // Surrogates and numbers above 1114111 stay as written; 4294967296 is 2^32, which would wrap
    // to 0 in 32 bits.
    expectLines({
        {"&AMP; &amp; &#38; &#x26; &#X26;", {"& & & & &"}},
        {"&#x4E2D;&#20013;", {u"中中"_s}},
        {"&nbsp;A&#160;", {"A"}},
        {"A&nbsp;B&ensp;C&emsp;D&thinsp;E&#160;F", {"A B C D E F"}},
        {"&#0; &#1114112; &#xD800; &#xdfff; &#4294967296; &#99999999999; &foo; &amp", {"&#0; &#1114112; &#xD800; &#xdfff; &#4294967296; &#99999999999; &foo; &amp"}},
        {"&#1114111;", {QString::fromUcs4(U"\U0010FFFF", 1)}},
        {"&#4294967295;", {"&#4294967295;"}},
        {"&#x0000000041;", {"A"}},
        {"&lt;b&gt;x&lt;/b&gt;", {"<b>x</b>"}},
        {"&amp;lt;", {"&lt;"}},
        {"&hellip;&mdash;&bull;&checkmark;&Euro;", {u"\u2026\u2014\u2022\u2713\u20AC"_s}},
        {"x &amp;&#10; y", {"x &", "y"}},
    });
}

TEST(planContent, LeadingMarkersTable) {
    // Dashes and numbers count as markers only before white space, which keeps "-1 day" and "1.5
    // GB" whole; symbols such as "•" need none. Markers are stripped repeatedly, so "- • 1. A"
    // gives "A".
    expectLines({
        {u"• A"_s, {"A"}},
        {u"•A"_s, {"A"}},
        {u"✅\uFE0F A"_s, {"A"}},
        {u"✔A"_s, {"A"}},
        {u"\U0001F539 Fast"_s, {"Fast"}},
        {"- A", {"A"}},
        {"* A", {"A"}},
        {"+\tA", {"A"}},
        {u"– A"_s, {"A"}},
        {"1. A", {"A"}},
        {"2) A", {"A"}},
        {u"- • 1. A"_s, {"A"}},
        {"-1 day", {"-1 day"}},
        {"1.5 GB", {"1.5 GB"}},
        {"2024. Year", {"Year"}},
        {u"•"_s, {}},
        {u"✅\uFE0F"_s, {}},
        {"-", {"-"}},
        {"1.", {"1."}},
        {"<li>- A</li><li>&bull; B</li>", {"A", "B"}},
        {"A - B", {"A - B"}},
    });
}

TEST(planContent, ToolSample) {
    expectLines({{"<p>A</p><script>x<y</script>B &amp; &#x4E2D;", {"A", u"B & 中"_s}}});
}

// Markup that never closes, over a mebibyte: the same lines as the engine
// without its JIT, and the raw text stays where no tag ends.
TEST(planContent, HostileMarkupGivesTheInterpretersLines) {
    // Four characters repeated 2^18 times make 2^20.
    const QString attributes = QString(u" x=y"_s).repeated(1 << 18);
    struct Fixture {
        const char* name;
        QString text;
    };
    // The checks after the loop pick fixtures by position (0, 3 and 4), so new ones belong at the
    // end.
    const std::vector<Fixture> fixtures = {
        {"open a", "<a" + attributes},
        {"open script", "<script" + attributes},
        {"quoted a", QString(u"<a \"x"_s).repeated(200'000)},
        {"closed a", "A<a" + attributes + ">B"},
        {"unclosed script", "A<script>" + QString(u"<b>x</b>"_s).repeated(1 << 17)},
    };
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(fixture.name);
        const QStringList lines = StorePlanContent::lines(fixture.text);
        EXPECT_EQ(lines, linesWithoutJit(fixture.text));
    }
    // The tag never ends, so the whole text comes back as one line.
    EXPECT_EQ(StorePlanContent::lines(fixtures[0].text), QStringList{fixtures[0].text.trimmed()});
    EXPECT_EQ(StorePlanContent::lines(fixtures[3].text), QStringList{"AB"});
    EXPECT_EQ(StorePlanContent::lines(fixtures[4].text), QStringList{"A"});
}
