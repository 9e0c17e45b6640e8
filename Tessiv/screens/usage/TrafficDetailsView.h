#pragma once

#include "panel/PanelTrafficQuota.h"
#include "panel/PanelTrafficRecord.h"

#include <QAbstractListModel>
#include <QList>
#include <QLocale>
#include <QWidget>

#include <optional>

class QListView;

namespace tessiv {

// The usage records as list rows; each row's texts are made when the view
// asks for them, so a long list costs nothing until it scrolls into view.
class TrafficRecordListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    // Per row: the cell texts (none for a missing value), in column order.
    static constexpr int kCellsRole = Qt::UserRole + 1;

    TrafficRecordListModel(QList<PanelTrafficRecord> records, QLocale locale, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<PanelTrafficRecord> m_records;
    QLocale m_locale;
};

// The loaded usage: the allowance card and this month's records, either of
// which may be missing (its request failed). Stateless: the usage page builds
// it afresh for new data, a new language or a new theme.
class TrafficDetailsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 40;
    static constexpr int kRowMargin = 16;

    TrafficDetailsView(std::optional<PanelTrafficQuota> quota, std::optional<QList<PanelTrafficRecord>> records,
                       QLocale locale, QWidget* parent = nullptr);

    // The record list, when the records are shown as a table.
    QListView* recordList() const { return m_list; }

private:
    QWidget* quotaCard(const std::optional<PanelTrafficQuota>& quota);
    QWidget* recordSection(const std::optional<QList<PanelTrafficRecord>>& records);

    QLocale m_locale;
    QListView* m_list = nullptr;
};

}  // namespace tessiv
