#pragma once

#include "panel/PanelInvite.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>

class QScrollBar;

namespace tessiv {

// The invite code cards, one per code in panel order, each as tall as two
// lines of code. Cards are made only once they come into sight in the page's
// scroll area, so thousands of codes cost no more than the few on screen.
class InviteCodeList final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 84;
    static constexpr int kSpacing = 10;

    // Builds the card of code `index`.
    using RowFactory = std::function<QWidget*(const PanelInviteCode& code, QWidget* parent)>;

    InviteCodeList(QList<PanelInviteCode> codes, RowFactory factory, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    int builtRows() const { return int(m_rows.size()); }
    // The card of a code, when it has been built.
    QWidget* row(int index) const { return m_rows.value(index); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Builds the cards inside the visible part; called whenever it may grow.
    void materialize();
    void scheduleMaterialize();

    QList<PanelInviteCode> m_codes;
    RowFactory m_factory;
    QHash<int, QWidget*> m_rows;
    bool m_scheduled = false;
    QScrollBar* m_watched = nullptr;
};

}  // namespace tessiv
