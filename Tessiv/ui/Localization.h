#pragma once

#include <QHash>
#include <QLocale>
#include <QString>

#include <optional>

namespace tessiv {

// The interface language. Chinese is the source language; only the stored
// preference text exactly "en" selects English, read afresh on every call.
class AppLocalization {
public:
    static QLocale locale();
    static bool isEnglish(const std::optional<QLocale>& locale = std::nullopt);
    // The main Chinese-to-English table, built once on first use.
    static const QHash<QString, QString>& english();
};

// The second table, consulted after AppLocalization::english().
class CoreStrings {
public:
    static const QHash<QString, QString>& english();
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
