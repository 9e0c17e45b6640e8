#pragma once

#include "ui/OperationFeedback.h"

#include <QWidget>

namespace tessiv {

// The banner of one feedback message: the kind's symbol and the message
// (looked up through L() in the banner's locale), on the panel colour with a
// border in the kind's tint. Plain text only; it takes no mouse clicks.
class OperationFeedbackBanner : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    static constexpr int kMaximumWidth = 380;

    explicit OperationFeedbackBanner(QWidget* parent = nullptr);

    void setFeedback(const OperationFeedback& feedback);
    const OperationFeedback& feedback() const { return m_feedback; }
    // The text shown and announced.
    QString text() const;

    static QString symbolName(OperationFeedback::Kind kind);
    static QColor tint(OperationFeedback::Kind kind, const struct ThemePalette& palette);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect textRect(int width) const;
    void refresh();

    OperationFeedback m_feedback;
    qreal m_opacity = 1;
};

}  // namespace tessiv
