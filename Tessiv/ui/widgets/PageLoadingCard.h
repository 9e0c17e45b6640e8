#pragma once

#include "ui/widgets/TessivCard.h"

namespace tessiv {

class ThemedLabel;

// A page's loading state: a spinner and a title on a raised card. Assistive
// technologies see one progress indicator labelled with the title.
class PageLoadingCard : public TessivCard {
    Q_OBJECT

public:
    // `title` is already in the interface language.
    explicit PageLoadingCard(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);

private:
    ThemedLabel* m_title;
};

}  // namespace tessiv
