#pragma once

#include "panel/PanelSupportTicket.h"

#include <QLocale>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tessiv {

class ThemedLabel;

// The scrolling conversation of a ticket: a progress row while loading, the
// load error, then one card per message (the user's own on the right on the
// raised colour, support's on the left), scrolled to the newest message
// whenever the last message changes.
class SupportTicketMessageList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMessageWidth = 460;

    explicit SupportTicketMessageList(std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);

    // Rebuilds the list from what the conversation shows now.
    void showConversation(bool isLoading, const std::optional<QString>& loadError,
              const std::optional<PanelSupportTicketDetail>& detail);

    QScrollArea* scrollArea() const { return m_scroll; }
    const QList<QWidget*>& messageCards() const { return m_cards; }
    QStringList noticeTexts() const;

    // The sheet's one look for short messages: 13 regular, warning or secondary.
    static ThemedLabel* notice(const QString& text, bool warning, QWidget* parent);

private:
    QWidget* messageCard(const PanelSupportTicketMessage& message, QWidget* parent) const;
    QString text(const char16_t* chinese, const char16_t* english) const;
    void scrollToEnd();

    std::optional<QLocale> m_locale;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<QWidget*> m_cards;
    QList<ThemedLabel*> m_notices;
    std::optional<qint64> m_lastMessageID;
};

}  // namespace tessiv
