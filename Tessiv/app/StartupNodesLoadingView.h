#pragma once

#include "app/StartupPhase.h"

#include <QWidget>

namespace tessiv {

class ThemedLabel;
class StartupProgressBar;

// The start-up card shown in place of the workspace until the window is
// ready: the mark, "启动中..." / "Starting up...", a line under it and a bar
// at phase / 5. Theme and language come from the window.
class StartupNodesLoadingView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumCardWidth = 416;
    static constexpr int kMaximumBarWidth = 304;

    explicit StartupNodesLoadingView(StartupPhase phase = StartupPhase::configuring, QWidget* parent = nullptr);

    StartupPhase phase() const { return m_phase; }
    void setPhase(StartupPhase phase);

    QString title() const;
    QString subtitle() const;
    // Filled fraction of the bar, phase / 5.
    double progress() const;
    QWidget* card() const { return m_card; }
    QWidget* bar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void retranslate();
    void applyTheme();

    StartupPhase m_phase;
    QWidget* m_card;
    ThemedLabel* m_title;
    ThemedLabel* m_subtitle;
    StartupProgressBar* m_bar;
};

}  // namespace tessiv
