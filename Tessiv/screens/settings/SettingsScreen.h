#pragma once

#include "ui/ThemePalette.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLineEdit;
class QVBoxLayout;

namespace tessiv {

class AppPreferences;
class TessivButton;
class ThemedLabel;

// The settings page: colour theme and language (stored the moment they are
// picked), the local proxy port (checked, then stored on save), the installed
// version and the check for updates. Its texts follow the stored language.
class SettingsScreen final : public QWidget {
    Q_OBJECT

public:
    enum class PortFeedback { invalid, saved };

    SettingsScreen(AppPreferences& preferences, bool isConnected, bool canCheckForUpdates,
                   std::function<void()> checkForUpdates, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    // The window's connection facts while the page is shown; the field's
    // text is kept.
    void setConnected(bool connected);
    void setCanCheckForUpdates(bool canCheck);

    QLineEdit* portField() const { return m_portField; }
    TessivButton* saveButton() const { return m_save; }
    TessivButton* checkButton() const { return m_check; }
    std::optional<PortFeedback> portFeedback() const { return m_feedback; }
    QAbstractButton* themeOption(ThemeColor theme) const;
    QAbstractButton* languageOption(bool english) const;

    // Saves the field's text as the port (Save and Return).
    void savePort();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void retranslate();
    void refreshPortState();
    QString text(const char16_t* chinese, const char16_t* english) const;

    AppPreferences& m_preferences;
    bool m_isConnected;
    bool m_canCheckForUpdates;
    std::function<void()> m_checkForUpdates;
    std::optional<PortFeedback> m_feedback;

    ThemedLabel* m_appearanceTitle = nullptr;
    ThemedLabel* m_themeLabel = nullptr;
    ThemedLabel* m_languageLabel = nullptr;
    QList<QAbstractButton*> m_themeOptions;
    QButtonGroup* m_languages = nullptr;
    ThemedLabel* m_proxyTitle = nullptr;
    ThemedLabel* m_portLabel = nullptr;
    QLineEdit* m_portField = nullptr;
    TessivButton* m_save = nullptr;
    ThemedLabel* m_portHint = nullptr;
    QWidget* m_feedbackRow = nullptr;
    ThemedLabel* m_feedbackText = nullptr;
    class SymbolView* m_feedbackSymbol = nullptr;
    ThemedLabel* m_updatesTitle = nullptr;
    TessivButton* m_check = nullptr;
    ThemedLabel* m_version = nullptr;
    ThemedLabel* m_updateHint = nullptr;
};

}  // namespace tessiv
