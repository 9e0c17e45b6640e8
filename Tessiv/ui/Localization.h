#pragma once

#include <QHash>
#include <QLocale>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tessiv {

// One (Chinese key, English text) pair of an English table.
using LocalizationRow = std::pair<QString, QString>;

// Builds a lookup table from its rows; a repeated key is a fault of the rows
// themselves, caught by the table tests.
QHash<QString, QString> buildLocalizationTable(const std::vector<LocalizationRow>& rows);

// The interface language. Chinese is the source language; only the stored
// preference text exactly "en" selects English, read afresh on every call.
class AppLocalization {
public:
    static QLocale locale();
    static bool isEnglish(const std::optional<QLocale>& locale = std::nullopt);
    // The main Chinese-to-English table, built once on first use with the
    // application name of this process.
    static const QHash<QString, QString>& english();
    // The main table's rows in order, the run-time row joined with `name`.
    static std::vector<LocalizationRow> rows(const QString& name);
};

// The second table, consulted after AppLocalization::english().
class CoreStrings {
public:
    static const QHash<QString, QString>& english();
    static std::vector<LocalizationRow> rows();
};

// Looks a Chinese source text up for the given locale (none: the interface
// locale). English gives the table's text, else the key; Chinese the key.
QString L(const QString& key, const std::optional<QLocale>& locale = std::nullopt);

// Picks one of an inline pair by the interface language at the moment of the call.
inline QString localized(const QString& chinese, const QString& english,
                         const std::optional<QLocale>& locale = std::nullopt) {
    return AppLocalization::isEnglish(locale) ? english : chinese;
}

}  // namespace tessiv
