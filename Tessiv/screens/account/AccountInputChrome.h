#pragma once

#include <QWidget>

class QHBoxLayout;

namespace tessiv {

// The frame of an account input: a muted symbol, then the content, on a
// rounded raised fill. The border is the accent 1.5 wide while the field has
// the focus, else the stroke 1 wide. A click anywhere on it focuses the field.
class AccountInputChrome : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal kRadius = 9;
    static constexpr int kMinimumHeight = 42;

    AccountInputChrome(const QString& symbol, QWidget* focusTarget, QWidget* parent = nullptr);

    // Adds content after the symbol (the text field first, then any buttons).
    void addContent(QWidget* widget, int stretch = 0);
    void setFocused(bool focused);
    bool isFocused() const { return m_focused; }
    QColor borderColor() const;
    qreal borderWidth() const { return m_focused ? 1.5 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    QWidget* m_focusTarget;
    QHBoxLayout* m_layout;
    bool m_focused = false;
};

}  // namespace tessiv
