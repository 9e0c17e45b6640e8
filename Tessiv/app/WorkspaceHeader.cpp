/*
 * Lays out the page title and subtitle beside a connection status button and an announcements
 * button, whose clicks are passed on as signals for the owner to act on. The setters only store
 * the page or connection state; retranslate() then rebuilds every text, the status dot and the
 * accessibility values from that state, so a language or palette change takes the same path.
 */
#include "app/WorkspaceHeader.h"

#include "ui/Localization.h"
#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/SymbolIcon.h"
#include "ui/widgets/TessivButton.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessiv {

WorkspaceHeader::WorkspaceHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_title = new ThemedLabel(QString(), &ThemePalette::text, this);
    QFont titleFont = systemFont(32, QFont::Bold);
    // Absolute spacing is in pixels: each letter sits 0.8 closer to the next, so a ten-letter
    // title becomes about 8 pixels narrower.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
    m_title->setFont(titleFont);
    m_title->setProperty(kHeadingProperty, true);
    m_subtitle = new ThemedLabel(QString(), &ThemePalette::muted, this);
    m_subtitle->setFont(systemFont(13, QFont::Normal));
    m_subtitle->setWordWrap(true);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    // The stretch of 1 gives spare width to the texts, leaving the buttons at their natural size
    // and the subtitle room before it wraps.
    row->addLayout(texts, 1);
    row->addStretch(0);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // Secondary buttons led by the status dot, or by a symbol in the accent.
    const TessivButtonStyle style{.symbolSize = 14, .symbolGap = 6};
    m_statusButton = new TessivButton(QString(), style, this);
    m_announcements = new TessivButton(QString(), style, this);
    m_announcements->setSymbol(QStringLiteral("bell"));
    actions->addWidget(m_statusButton);
    actions->addWidget(m_announcements);
    row->addLayout(actions);
    // setAlignment() finds a layout only once it is in the row, so both calls follow the
    // addLayout() calls.
    row->setAlignment(actions, Qt::AlignTop);
    row->setAlignment(texts, Qt::AlignTop);

    connect(m_statusButton, &QAbstractButton::clicked, this, &WorkspaceHeader::homeRequested);
    connect(m_announcements, &QAbstractButton::clicked, this, &WorkspaceHeader::announcementsRequested);
    // Labels and buttons were created with empty text, so this first fill must come after all of
    // them exist.
    retranslate();
}

QAbstractButton* WorkspaceHeader::statusButton() const { return m_statusButton; }
QAbstractButton* WorkspaceHeader::announcementsButton() const { return m_announcements; }

void WorkspaceHeader::setPage(Page page) {
    m_page = page;
    retranslate();
}

void WorkspaceHeader::setConnection(const ConnectionState& connection, bool isDemo) {
    m_connection = connection;
    m_isDemo = isDemo;
    retranslate();
}

void WorkspaceHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change needs the full pass because the dot is given a resolved colour that does
    // not follow the theme by itself.
    if (event->type() == QEvent::LocaleChange || ThemeContext::affectsPalette(event)) retranslate();
}

void WorkspaceHeader::retranslate() {
    const QLocale language = locale();
    m_title->setText(title(m_page, language));
    m_title->setAccessibleName(m_title->text());
    // The tessiv:: prefix is required: inside its own initializer the plain name would mean the
    // local variable being declared.
    const auto subtitle = tessiv::subtitle(m_page, language);
    m_subtitle->setText(subtitle.value_or(QString()));
    // Hiding the label, rather than leaving it blank, also removes its line and the 5-pixel gap
    // from the layout.
    m_subtitle->setVisible(subtitle.has_value());
    m_status = workspace::headerStatus(m_connection, m_isDemo, language);
    m_statusButton->setText(m_status.text);
    m_statusButton->setDot(workspace::toneColor(m_status.tone, ThemeContext::palette(this)));
    m_statusButton->setToolTip(localized(QStringLiteral("返回首页查看连接"), QStringLiteral("View connection on Home"), language));
    m_statusButton->setAccessibleName(localized(QStringLiteral("连接状态"), QStringLiteral("Connection status"), language));
    m_statusButton->setAccessibleDescription(localized(QStringLiteral("打开首页"), QStringLiteral("Opens Home"), language));
    // Read as its name, the state it shows, then what it does.
    setAccessibleValue(m_statusButton, m_status.text);
    m_announcements->setText(localized(QStringLiteral("公告"), QStringLiteral("Announcements"), language));
    m_announcements->setAccessibleName(m_announcements->text());
    updateGeometry();
}

}  // namespace tessiv
