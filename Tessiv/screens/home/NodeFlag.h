#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessiv {

// Finds the region a node belongs to from its tags, its region code and its
// free-form name, and gives that region's flag emoji. Pure functions over
// tables that are built once, on first use, safely from any thread. Nothing
// here throws, and every search runs in time linear in its input.
class NodeFlag {
public:
    NodeFlag() = delete;

    // The flag of the first source that names a region: the tags in order
    // (a leading flag, then a code or place), the region code, the name's
    // leading flag, a place in the name, a letter code in the name.
    static std::optional<QString> emoji(const QString& name, const QStringList& tags,
                                        const std::optional<QString>& regionCode);

    // A two-letter region code the platform knows (after the aliases), or none.
    static std::optional<QString> normalizedCode(const QString& text);
    // The regional-indicator pair of a two-letter code.
    static std::optional<QString> flag(const QString& code);
    // A flag written among the first five characters, before any letter or digit.
    static std::optional<QString> leadingFlag(const QString& text);
    // The code of the earliest (then longest) place name in the text.
    static std::optional<QString> codeInLocation(const QString& text);
    // A code from one tag: "JP", "country: JP", "region=德国", "Tokyo".
    static std::optional<QString> codeInTag(const QString& tag);
    // A two- or three-letter code written in a node name.
    static std::optional<QString> codeInName(const QString& name);

    // How many times each table was built in this process: regions, aliases,
    // locations, the name pattern, the ambiguous codes.
    struct TableBuilds {
        int regions = 0;
        int aliases = 0;
        int locations = 0;
        int nameCodes = 0;
        int ambiguity = 0;
    };
    static TableBuilds tableBuilds();
    // Touches every table once.
    static void prepareTables();
};

}  // namespace tessiv
