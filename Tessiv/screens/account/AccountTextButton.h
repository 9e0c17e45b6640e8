#pragma once

#include <QAbstractButton>

namespace tessiv {

// A text link of the account page: an optional symbol and the title in the
// accent, 12 semibold, 3 points above and below; the whole label reacts. With
// only a symbol it is the password's show/hide button (34 × 36).
class AccountTextButton : public QAbstractButton {
    Q_OBJECT

public:
    AccountTextButton(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    const QString& symbol() const { return m_symbol; }
    // A fixed frame (the icon-only button).
    void setFrame(QSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString m_symbol;
    QSize m_frame;
};

}  // namespace tessiv
