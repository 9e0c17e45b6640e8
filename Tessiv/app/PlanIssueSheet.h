#pragma once

#include "panel/SubscriptionPlanIssue.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tessiv {

class TessivButton;

// The content of the plan-issue sheet: the problem, what resolves it, and
// two buttons, "关闭" (Escape) and the purchase (Return). A new problem
// updates the open sheet in place.
class PlanIssueSheet final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 420;

    PlanIssueSheet(SubscriptionPlanIssue issue, SubscriptionPurchaseAction action, QWidget* parent = nullptr);

    void setNotice(SubscriptionPlanIssue issue, SubscriptionPurchaseAction action);
    SubscriptionPlanIssue issue() const { return m_issue; }
    const SubscriptionPurchaseAction& action() const { return m_action; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    QAbstractButton* closeButton() const;
    QAbstractButton* actionButton() const;

Q_SIGNALS:
    // Close the sheet.
    void closeRequested();
    // The window's openPlans with the sheet's purchase.
    void purchaseRequested(tessiv::SubscriptionPurchaseAction action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    SubscriptionPlanIssue m_issue;
    SubscriptionPurchaseAction m_action;
    QLabel* m_title;
    QLabel* m_detail;
    TessivButton* m_close;
    TessivButton* m_purchase;
};

}  // namespace tessiv
