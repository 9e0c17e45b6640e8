#pragma once

#include "screens/invite/CommissionRecordsModel.h"
#include "ui/widgets/TessivCard.h"

#include <QLocale>
#include <QString>

#include <optional>

class QPushButton;
class QStackedWidget;

namespace tessiv {

class CommissionRecordsView;
class PanelSettings;
class ThemedLabel;

// The commission records card of the invitation page: the signed-in
// account's records in a table of order number, order amount, commission and
// time, ten per panel request, with "Load More" and "Try Again". It follows
// the settings' panel client; its state lasts as long as the card.
class CommissionDetailsSection final : public TessivCard {
    Q_OBJECT

public:
    // `settings` must outlive the section.
    CommissionDetailsSection(PanelSettings& settings, AccountSession session, QString currencyCode,
                             std::optional<QLocale> locale = std::nullopt, QWidget* parent = nullptr);

    CommissionRecordsModel& model() const { return *m_model; }
    CommissionRecordsView* table() const { return m_view; }
    QPushButton* loadMoreButton() const { return m_loadMore; }
    QPushButton* retryButton() const { return m_retry; }
    // The message under the title or the table as shown; empty while hidden.
    QString messageText() const;

    void setCurrencyCode(const QString& code) { m_model->setCurrencyCode(code); }

private:
    void sync();

    PanelSettings& m_settings;
    std::optional<QLocale> m_locale;
    CommissionRecordsModel* m_model;
    QWidget* m_table = nullptr;
    QWidget* m_header = nullptr;
    CommissionRecordsView* m_view = nullptr;
    QWidget* m_loading = nullptr;
    ThemedLabel* m_message = nullptr;
    QPushButton* m_loadMore = nullptr;
    QPushButton* m_retry = nullptr;
};

}  // namespace tessiv
