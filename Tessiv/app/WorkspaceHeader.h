#pragma once

#include "app/Page.h"
#include "app/WorkspaceRules.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tessiv {

class TessivButton;

// The page heading above the page: the page's title and subtitle on the
// left, the connection-status button (back to home) and the announcements
// button on the right.
class WorkspaceHeader final : public QWidget {
    Q_OBJECT

public:
    explicit WorkspaceHeader(QWidget* parent = nullptr);

    void setPage(Page page);
    // The status button names the connection (workspace::headerStatus) in
    // the header's language.
    void setConnection(const ConnectionState& connection, bool isDemo);

    Page page() const { return m_page; }
    const workspace::HeaderStatus& status() const { return m_status; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QAbstractButton* statusButton() const;
    QAbstractButton* announcementsButton() const;

Q_SIGNALS:
    // The status button: show the home page.
    void homeRequested();
    void announcementsRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    Page m_page = Page::overview;
    ConnectionState m_connection;
    bool m_isDemo = false;
    workspace::HeaderStatus m_status;
    QLabel* m_title;
    QLabel* m_subtitle;
    TessivButton* m_statusButton;
    TessivButton* m_announcements;
};

}  // namespace tessiv
