#pragma once

#include "ui/widgets/TessivCard.h"

#include <QString>

#include <functional>

namespace tessiv {

class ThemedLabel;

// The centred message card that stands in for a page or a list when there is
// nothing to show, the user must sign in, a load failed or an action is
// blocked: an icon, a title, an explanation and the caller's actions. The
// texts are already in the interface language and shown as plain text.
class CommerceMessage : public TessivCard {
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 195;

    // `actions` builds the actions (a button or a row of them); none leaves
    // the row out.
    CommerceMessage(const QString& icon, const QString& title, const QString& detail,
                    const std::function<QWidget*()>& actions = {}, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString title() const;
    QString detail() const;
    // The actions the caller built, or none.
    QWidget* actions() const { return m_actions; }

private:
    QString m_icon;
    ThemedLabel* m_title;
    ThemedLabel* m_detail;
    QWidget* m_actions = nullptr;
};

}  // namespace tessiv
