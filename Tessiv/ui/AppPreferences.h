#pragma once

#include "ui/ThemePalette.h"

#include <QLocale>
#include <QObject>

#include <memory>
#include <optional>

namespace tessiv::platform {
class UserDefaults;
}

namespace tessiv {

// The interface language; the raw values are what the preferences store.
enum class AppLanguage { chinese, english };

QString rawValue(AppLanguage language);
// Only the text exactly "en" selects English; anything else, or nothing, is Chinese.
AppLanguage appLanguageFromRaw(const std::optional<QString>& raw);
// The locale views use for a language: "zh-Hans" or "en".
QLocale localeFor(AppLanguage language);

// The three settings the user changes that outlive the process. Read from the
// user defaults at creation; every assignment is stored at once. Main thread only.
class AppPreferences final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessiv::ThemeColor theme READ theme WRITE setTheme NOTIFY themeChanged)
    Q_PROPERTY(tessiv::AppLanguage language READ language WRITE setLanguage NOTIFY languageChanged)

public:
    static inline const QString kThemeKey = QStringLiteral("tessiv.preferences.theme");
    static inline const QString kLanguageKey = QStringLiteral("tessiv.preferences.language");
    static inline const QString kProxyPortKey = QStringLiteral("tessiv.preferences.proxyPort");

    explicit AppPreferences(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent = nullptr);

    ThemeColor theme() const { return m_theme; }
    AppLanguage language() const { return m_language; }
    // The preferred local proxy port; none lets the system choose one.
    std::optional<int> proxyPort() const { return m_proxyPort; }

    // Each setter stores its value, also when it did not change. The port is
    // stored as given: the settings screen checks a typed port before it
    // assigns it, and the next creation drops one out of range.
    void setTheme(ThemeColor theme);
    void setLanguage(AppLanguage language);
    void setProxyPort(std::optional<int> port);

    const ThemePalette& palette() const { return ThemePalette::forTheme(m_theme); }
    QLocale locale() const { return localeFor(m_language); }

Q_SIGNALS:
    void themeChanged();
    void languageChanged();
    void proxyPortChanged();

private:
    void storeProxyPort();

    std::shared_ptr<platform::UserDefaults> m_defaults;
    ThemeColor m_theme = ThemeColor::mint;
    AppLanguage m_language = AppLanguage::chinese;
    std::optional<int> m_proxyPort;
};

}  // namespace tessiv
