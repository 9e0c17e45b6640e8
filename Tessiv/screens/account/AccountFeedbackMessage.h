#pragma once

#include <QWidget>

class QLabel;

namespace tessiv {

// The page's inline message: a circled mark and the text, 12 medium, on a
// rounded fill. Errors are a dark red on a pale one; confirmations the accent
// on mint. The text is plain and wraps (server messages pass through here).
class AccountFeedbackMessage : public QWidget {
    Q_OBJECT

public:
    static QColor errorText() { return QColor::fromRgbF(0.53f, 0.22f, 0.15f); }
    static QColor errorFill() { return QColor::fromRgbF(0.99f, 0.93f, 0.90f); }

    explicit AccountFeedbackMessage(QWidget* parent = nullptr);

    void setMessage(const QString& text, bool isError);
    QString text() const;
    bool isError() const { return m_isError; }
    QColor fillColor() const;
    QColor textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_text;
    bool m_isError = true;
};

}  // namespace tessiv
