/*
 * Keeps theme, language and proxy port in memory and mirrors them to the user defaults. The
 * constructor loads all three, falling back where stored data is unusable, and from then on the
 * setters write through. A setter updates the field and the store before it signals, so a slot
 * that reads either sees the new value.
 */
#include "ui/AppPreferences.h"

#include "settings/UserDefaults.h"

namespace tessiv {
namespace {

// The store's integer reading: whole numbers, reals cut to whole numbers and
// decimal texts; anything else reads as 0, like a missing key.
qint64 integerValue(const platform::UserDefaults& defaults, const QString& key) {
    const auto value = defaults.value(key);
    if (!value) return 0;
    bool ok = false;
    qint64 result = 0;
    switch (value->typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            result = value->toLongLong(&ok);
            break;
        case QMetaType::Double: {
            const double real = value->toDouble();
            // The bounds lie just inside the qint64 range, where the cast is defined; NaN fails
            // both comparisons. 8080.9 becomes 8080.
            ok = real > -9.2e18 && real < 9.2e18;
            if (ok) result = static_cast<qint64>(real);
            break;
        }
        case QMetaType::Bool:
            return value->toBool() ? 1 : 0;
        case QMetaType::QString:
            // " 8080 " reads as 8080, while "80.5" is no whole number and ends as 0.
            result = value->toString().trimmed().toLongLong(&ok);
            break;
        default:
            break;
    }
    return ok ? result : 0;
}

}  // namespace

QString rawValue(AppLanguage language) {
    return language == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans");
}

AppLanguage appLanguageFromRaw(const std::optional<QString>& raw) {
    return raw == QStringLiteral("en") ? AppLanguage::english : AppLanguage::chinese;
}

QLocale localeFor(AppLanguage language) {
    return language == AppLanguage::english
               ? QLocale(QLocale::English)
               : QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

// The store must not be null, as it is used at once. The body has to go through m_defaults because
// the parameter has been moved from.
AppPreferences::AppPreferences(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent)
    : QObject(parent), m_defaults(std::move(defaults)) {
    // Theme and language are read only; an unknown stored text stays in place.
    m_theme = themeColorFromRaw(m_defaults->string(kThemeKey).value_or(QString())).value_or(ThemeColor::mint);
    m_language = appLanguageFromRaw(m_defaults->string(kLanguageKey));
    const qint64 port = integerValue(*m_defaults, kProxyPortKey);
    // The range is tested on 64 bits before narrowing; otherwise 4294967376 could turn into port
    // 80. The 0 for a missing or unreadable value also fails here and leaves no port.
    if (port >= 1 && port <= 65535) m_proxyPort = static_cast<int>(port);
    // The port alone is written back: a valid one again, anything else removed.
    storeProxyPort();
}

void AppPreferences::setTheme(ThemeColor theme) {
    // Compared before the assignment, which would hide the change. Setting the same theme again
    // writes the store but sends no signal.
    const bool changed = theme != m_theme;
    m_theme = theme;
    m_defaults->setValue(kThemeKey, rawValue(theme));
    if (changed) Q_EMIT themeChanged();
}

void AppPreferences::setLanguage(AppLanguage language) {
    const bool changed = language != m_language;
    m_language = language;
    m_defaults->setValue(kLanguageKey, rawValue(language));
    if (changed) Q_EMIT languageChanged();
}

void AppPreferences::setProxyPort(std::optional<int> port) {
    const bool changed = port != m_proxyPort;
    m_proxyPort = port;
    storeProxyPort();
    if (changed) Q_EMIT proxyPortChanged();
}

void AppPreferences::storeProxyPort() {
    if (m_proxyPort) {
        m_defaults->setValue(kProxyPortKey, static_cast<qint64>(*m_proxyPort));
    } else {
        // Without the key, the next start reads 0 and so again has no port.
        m_defaults->remove(kProxyPortKey);
    }
}

}  // namespace tessiv
