#include "app/TessivWindow.h"

#include "ui/AppPreferences.h"
#include "ui/BrandConfiguration.h"
#include "ui/Localization.h"
#include "ui/widgets/BrandMark.h"
#include "ui/widgets/TessivCard.h"
#include "ui/widgets/ThemeContext.h"
#include "ui/widgets/ThemedLabel.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tessiv {

TessivWindow::TessivWindow(AppPreferences& preferences, QWidget* parent)
    : QWidget(parent),
      m_preferences(preferences),
      m_name(new ThemedLabel(BrandConfiguration::name(), &ThemePalette::text)),
      m_caption(new ThemedLabel(QString(), &ThemePalette::muted)) {
    setWindowTitle(BrandConfiguration::name());
    resize(960, 640);
    setMinimumSize(720, 480);

    m_name->setFont(systemFont(22, QFont::DemiBold));
    m_name->setAlignment(Qt::AlignHCenter);
    m_caption->setFont(systemFont(11, QFont::Medium));
    m_caption->setAlignment(Qt::AlignHCenter);

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(40, 32, 40, 32);
    column->setSpacing(10);
    column->addWidget(new BrandMark(64), 0, Qt::AlignHCenter);
    column->addWidget(m_name);
    column->addWidget(m_caption);
    auto* card = TessivCard::wrap(content, 20);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(card, 0, Qt::AlignCenter);
    layout->addStretch();

    connect(&m_preferences, &AppPreferences::themeChanged, this, &TessivWindow::applyPreferences);
    connect(&m_preferences, &AppPreferences::languageChanged, this, &TessivWindow::applyPreferences);
    applyPreferences();
}

QString TessivWindow::caption() const { return m_caption->text(); }

void TessivWindow::applyPreferences() {
    // Every view below reads its palette from here and inherits the locale;
    // the window's own caption is set here, once per change.
    ThemeContext::set(this, m_preferences.palette());
    setLocale(m_preferences.locale());
    retranslate();
    update();
}

void TessivWindow::retranslate() { m_caption->setText(L(QStringLiteral("Linux 客户端"), locale())); }

void TessivWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::palette(this).canvas);
}

}  // namespace tessiv
