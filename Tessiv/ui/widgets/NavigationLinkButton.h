#pragma once

#include "ui/widgets/HoverButton.h"

#include <functional>

namespace tessiv {

// A sidebar row of the main window: symbol, title, the unread-reply dot and,
// when selected, a marker on the right.
class NavigationLinkButton : public HoverButton {
    Q_OBJECT

public:
    // `title` is already localised; `icon` names a symbol; `action` runs on click.
    NavigationLinkButton(const QString& title, const QString& icon, bool selected, bool hasUnreadReply,
                         std::function<void()> action = {}, QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool hasUnreadReply() const { return m_hasUnreadReply; }
    void setHasUnreadReply(bool hasUnreadReply);

    // "有未读客服回复" in the row's language while a reply is unread, else empty.
    QString accessibilityValue() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QString m_icon;
    bool m_selected;
    bool m_hasUnreadReply;
};

}  // namespace tessiv
