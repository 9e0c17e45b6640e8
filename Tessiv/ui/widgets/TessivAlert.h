#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QAbstractButton;
class QFont;
class QHBoxLayout;
class QLabel;

namespace tessiv {

class TessivButton;

// A question put to the user in the theme's look: the brand name as window
// title, the message in bold, an explanation below it, and the answers as
// shared buttons. It opens with the focus on the default answer; Return
// presses the answer that has the focus, Escape the cancel one.
// It is as wide as its text needs, within bounds, and wraps the explanation
// into lines of even length, so no line holds one or two stray characters.
class TessivAlert : public QDialog {
    Q_OBJECT

public:
    enum class Role { normal, destructive, cancel };

    static constexpr int kMinimumTextWidth = 260;
    static constexpr int kMaximumTextWidth = 380;
    static constexpr int kMargin = 22;

    TessivAlert(const QString& message, const QString& informativeText, QWidget* parent = nullptr);

    // Cancel answers are laid out first, the others after them in the order
    // added, so the usual answer ends the row.
    TessivButton* addButton(const QString& text, Role role);
    // Set once the answers are added: it takes the filled look unless it
    // backs out beside a destructive answer.
    void setDefaultButton(TessivButton* button);
    TessivButton* defaultButton() const { return m_default; }
    // The first cancel answer, which Escape and closing the window choose.
    TessivButton* cancelButton() const;

    const QList<TessivButton*>& buttons() const { return m_buttons; }
    Role role(const QAbstractButton* button) const;
    // The answer given; null before, or when the alert was closed without one.
    TessivButton* clickedButton() const { return m_clicked; }

    QString message() const;
    QString informativeText() const;
    // The width the explanation is wrapped at.
    int textWidth() const { return m_textWidth; }

    // The narrowest width in [minimum, maximum] at which `text` takes no more
    // lines than at `maximum`: every line then runs about as long as the others.
    static int balancedWidth(const QString& text, const QFont& font, int minimum, int maximum);
    // The lines `text` breaks into at a width, as drawn.
    static QStringList linesAt(const QString& text, const QFont& font, int width);

    void reject() override;

Q_SIGNALS:
    void buttonClicked(QAbstractButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitWidth();

    QLabel* m_message = nullptr;
    QLabel* m_informative = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
    QList<TessivButton*> m_buttons;
    QList<Role> m_roles;
    TessivButton* m_default = nullptr;
    TessivButton* m_clicked = nullptr;
    int m_textWidth = kMinimumTextWidth;
    int m_cancelCount = 0;
};

}  // namespace tessiv
