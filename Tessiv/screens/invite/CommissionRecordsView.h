#pragma once

#include <QListView>

namespace tessiv {

// The rows of the commission table: four equal columns drawn by one
// delegate, only the rows in sight painted. It is as tall as its rows, so the
// page around it scrolls; Copy puts the current row's texts on the clipboard.
class CommissionRecordsView final : public QListView {
    Q_OBJECT

public:
    explicit CommissionRecordsView(QWidget* parent = nullptr);

    // The horizontal gap between two columns.
    static constexpr int kGap = 12;
    // The texts of a row, tab-separated, as Copy writes them.
    QString rowText(int row) const;

protected:
    void updateGeometries() override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_fitting = false;
};

}  // namespace tessiv
