#pragma once

#include <QWidget>

namespace tessiv {

class AppPreferences;
class ThemedLabel;

// The main window: the application's name and mark in the chosen theme and
// language. Navigation and pages move in here later.
class TessivWindow : public QWidget {
    Q_OBJECT

public:
    explicit TessivWindow(AppPreferences& preferences, QWidget* parent = nullptr);

    QString caption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyPreferences();
    void retranslate();

    AppPreferences& m_preferences;
    ThemedLabel* m_name;
    ThemedLabel* m_caption;
};

}  // namespace tessiv
