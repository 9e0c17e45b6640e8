/*
 * Centres a spinner and a one-line title in a card by putting a stretch on each side of the pair.
 * The label holds the title, and title() reads it back from there.
 */
#include "ui/widgets/PageLoadingCard.h"

#include "ui/widgets/AccessibleControls.h"
#include "ui/widgets/ProgressSpinner.h"
#include "ui/widgets/ThemedLabel.h"

#include <QHBoxLayout>

namespace tessiv {

PageLoadingCard::PageLoadingCard(const QString& title, QWidget* parent)
    : TessivCard(16, PaletteColor{&ThemePalette::raised}, parent),
      m_title(new ThemedLabel(title, &ThemePalette::secondary)) {
    installAccessibleControls();
    setMinimumHeight(92);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_title->setFont(systemFont(14, QFont::Medium));
    m_title->setWordWrap(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(10);
    layout->addStretch();
    // Created without a parent; the layout gives it to the card.
    layout->addWidget(new ProgressSpinner(16), 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    layout->addStretch();
    setAccessibleName(title);
}

QString PageLoadingCard::title() const { return m_title->text(); }

void PageLoadingCard::setTitle(const QString& title) {
    // The accessible name is a separate copy, so both have to change together.
    m_title->setText(title);
    setAccessibleName(title);
}

}  // namespace tessiv
