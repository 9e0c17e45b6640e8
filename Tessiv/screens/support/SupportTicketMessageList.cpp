#include "screens/support/SupportTicketMessageList.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ScrollArea.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tessiv {

SupportTicketMessageList::SupportTicketMessageList(std::optional<QLocale> locale, QWidget* parent)
    : QWidget(parent), m_locale(std::move(locale)) {
    m_list = new QWidget;
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 20, 20, 20);
    m_listLayout->setSpacing(12);
    m_canvas = new SupportTicketMessageCanvas(m_locale, m_list);
    m_canvas->hide();
    m_listLayout->addWidget(m_canvas);
    m_listLayout->addStretch(1);
    m_scroll = makeScrollArea(m_list, this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The messages are the Tab stop and turn the pages; the frame around them is none.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    connect(m_canvas, &SupportTicketMessageCanvas::revealRequested, this, [this](const QRect& area) {
        // An area that reaches past the messages' first or last edge takes
        // the list's margin there with it.
        QRect shown(m_canvas->mapTo(m_list, area.topLeft()), area.size());
        if (area.top() < 0) shown.setTop(0);
        if (area.bottom() >= m_canvas->height()) shown.setBottom(m_list->height() - 1);
        const QPoint centre = shown.center();
        m_scroll->ensureVisible(centre.x(), centre.y(), shown.width() / 2, (shown.height() + 1) / 2);
    });
    // The reader's own scrolling ends following the newest text.
    connect(m_canvas, &SupportTicketMessageCanvas::revealRequested, this, [this] { m_followEnd = false; });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { m_followEnd = false; });
    // A long message fills in after the first picture; the view stays at
    // its end as it grows, as it does when the conversation first shows.
    connect(m_canvas, &SupportTicketMessageCanvas::laidOutMore, this, [this] {
        if (!m_followEnd) return;
        m_list->layout()->activate();
        m_list->adjustSize();
        QScrollBar* bar = m_scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

QRect SupportTicketMessageList::messageRect(int index) const {
    return m_canvas->cardRect(index).translated(m_canvas->mapTo(m_list, QPoint(0, 0)));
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
    // The canvas and the closing stretch stay; the rows above them go.
    while (m_listLayout->count() > 2) {
        QLayoutItem* item = m_listLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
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
    if (detail && detail->messages.isEmpty()) {
        ThemedLabel* label = notice(text(u"暂无对话记录。", u"There are no messages yet."), false, m_list);
        m_notices.append(label);
        m_listLayout->insertWidget(at++, label);
    }
    // The same messages keep their layout and the reader's selection.
    const QList<PanelSupportTicketMessage> messages = detail ? detail->messages : QList<PanelSupportTicketMessage>();
    if (messages != m_canvas->messages()) m_canvas->setMessages(messages);
    m_canvas->setVisible(!messages.isEmpty());
    const std::optional<qint64> last =
        detail && !detail->messages.isEmpty() ? std::optional(detail->messages.constLast().id) : std::nullopt;
    if (last && last != m_lastMessageID) scrollToEnd();
    m_lastMessageID = last;
}

void SupportTicketMessageList::scrollToEnd() {
    m_followEnd = true;
    // The new cards take their height once the layout has run.
    m_list->layout()->activate();
    m_list->adjustSize();
    QScrollBar* bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    QTimer::singleShot(0, this, [bar = QPointer<QScrollBar>(bar)] {
        if (bar) bar->setValue(bar->maximum());
    });
}

}  // namespace tessiv
