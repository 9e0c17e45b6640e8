#pragma once

#include "panel/PanelSupportTicket.h"
#include "screens/support/SupportTicketMessageCanvas.h"

#include <QLocale>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tessiv {

class ThemedLabel;

// The scrolling conversation of a ticket: a progress row while loading, the
// load error, then the message cards (the user's own on the right on the
// raised colour, support's on the left), scrolled to the newest message
// whenever the last message changes.
class SupportTicketMessageList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMessageWidth = SupportTicketMessageCanvas::kMessageWidth;

    explicit SupportTicketMessageList(std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);

    // Rebuilds the list from what the conversation shows now.
    void showConversation(bool isLoading, const std::optional<QString>& loadError,
              const std::optional<PanelSupportTicketDetail>& detail);

    QScrollArea* scrollArea() const { return m_scroll; }
    SupportTicketMessageCanvas* messages() const { return m_canvas; }
    // A message's card in the coordinates of the scrolled content.
    QRect messageRect(int index) const;
    QStringList noticeTexts() const;

    // The sheet's one look for short messages: 13 regular, warning or secondary.
    static ThemedLabel* notice(const QString& text, bool warning, QWidget* parent);

private:
    QString text(const char16_t* chinese, const char16_t* english) const;
    void scrollToEnd();

    std::optional<QLocale> m_locale;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    SupportTicketMessageCanvas* m_canvas;
    QList<ThemedLabel*> m_notices;
    std::optional<qint64> m_lastMessageID;
    // Set when the view went to the newest message, until the reader scrolls.
    bool m_followEnd = false;
};

}  // namespace tessiv
