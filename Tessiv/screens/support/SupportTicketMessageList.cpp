#include "screens/support/SupportTicketMessageList.h"

#include "ui/LocaleFormat.h"
#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tessiv {

SupportTicketMessageList::SupportTicketMessageList(std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent), m_locale(std::move(locale)) {
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 20, 20, 20);
    m_listLayout->setSpacing(12);
    m_listLayout->addStretch(1);
    m_scroll = makeScrollArea(m_list, this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

QString SupportTicketMessageList::text(const char16_t* chinese, const char16_t* english) const {
    return localized(QString::fromUtf16(chinese), QString::fromUtf16(english), m_locale);
}

ThemedLabel* SupportTicketMessageList::notice(const QString& value, bool warning, QWidget* parent) {
    auto* label = new ThemedLabel(value, warning ? &ThemePalette::warning : &ThemePalette::secondary, parent);
    label->setFont(systemFont(13, QFont::Normal));
    label->setWordWrap(true);
    return label;
}

QStringList SupportTicketMessageList::noticeTexts() const {
    QStringList texts;
    for (ThemedLabel* label : m_notices) texts.append(label->text());
    return texts;
}

void SupportTicketMessageList::showConversation(bool isLoading, const std::optional<QString>& loadError,
                                                const std::optional<PanelSupportTicketDetail>& detail) {
    while (m_listLayout->count() > 1) {
        QLayoutItem* item = m_listLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    m_notices.clear();
    int at = 0;
    if (isLoading) {
        auto* row = new QWidget(m_list);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* spinner = new ProgressSpinner(14, row);
        spinner->setProperty(kDecorationProperty, true);
        layout->addWidget(spinner);
        layout->addWidget(new ThemedLabel(text(u"正在加载工单…", u"Loading ticket…"), &ThemePalette::secondary, row), 1);
        m_listLayout->insertWidget(at++, row);
    }
    if (loadError) {
        ThemedLabel* label = notice(*loadError, true, m_list);
        m_notices.append(label);
        m_listLayout->insertWidget(at++, label);
    }
    if (detail) {
        if (detail->messages.isEmpty()) {
            ThemedLabel* label = notice(text(u"暂无对话记录。", u"There are no messages yet."), false, m_list);
            m_notices.append(label);
            m_listLayout->insertWidget(at++, label);
        }
        for (const auto& message : detail->messages) {
            QWidget* card = messageCard(message, m_list);
            m_cards.append(card);
            m_listLayout->insertWidget(at++, card, 0, message.isFromCurrentUser ? Qt::AlignRight : Qt::AlignLeft);
        }
    }
    const std::optional<qint64> last =
        detail && !detail->messages.isEmpty() ? std::optional(detail->messages.constLast().id) : std::nullopt;
    if (last && last != m_lastMessageID) scrollToEnd();
    m_lastMessageID = last;
}

void SupportTicketMessageList::scrollToEnd() {
    // The new cards take their height once the layout has run.
    m_list->layout()->activate();
    m_list->adjustSize();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTimer::singleShot(0, this, [bar = QPointer<QScrollBar>(bar)] {
        if (bar) bar->setValue(bar->maximum());
    });
}

QWidget* SupportTicketMessageList::messageCard(const PanelSupportTicketMessage& message, QWidget* parent) const {
    auto* card = new TessivCard(10, message.isFromCurrentUser ? &ThemePalette::raised : &ThemePalette::panel, parent);
    card->setMaximumWidth(kMessageWidth);
    card->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* byline = new QHBoxLayout;
    byline->setSpacing(8);
    auto* author = new ThemedLabel(message.isFromCurrentUser ? text(u"你", u"You") : text(u"客服", u"Support"),
                                   &ThemePalette::accent, card);
    author->setFont(systemFont(12, QFont::DemiBold));
    byline->addWidget(author);
    if (message.createdAt) {
        auto* time =
            new ThemedLabel(LocaleFormat::monthDayTime(*message.createdAt, m_locale), &ThemePalette::muted, card);
        time->setFont(systemFont(12, QFont::Normal));
        byline->addWidget(time);
    }
    byline->addStretch(1);
    layout->addLayout(byline);
    auto* body = new ThemedLabel(message.text, &ThemePalette::text, card);
    body->setFont(systemFont(14, QFont::Normal));
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The card is as wide as its longest line needs, up to its limit, and
    // as tall as the wrapped text: sized here once, not by every layout pass.
    const int inner = kMessageWidth - 24;
    int natural = byline->sizeHint().width();
    if (message.text.size() > 400) {
        natural = inner;
    } else {
        const QFontMetrics metrics(body->font());
        for (const QString& line : message.text.split(u'\n')) natural = std::max(natural, metrics.horizontalAdvance(line));
    }
    const int width = std::clamp(natural + 2, 40, inner);
    body->setFixedSize(width, body->heightForWidth(width));
    layout->addWidget(body);
    return card;
}

}  // namespace tessiv
