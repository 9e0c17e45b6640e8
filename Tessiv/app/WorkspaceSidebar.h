#pragma once

#include "app/Page.h"

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <optional>

class QLabel;

namespace tessiv {

class NavigationLinkButton;
class WorkspaceAccountButton;

// The workspace's left column: the brand, the page rows (home, store,
// invite, orders, usage), a divider, support, the website (only while there
// is one) and settings, and the account button at the bottom. It shows what
// the window sets and reports presses; the store row asks for the store
// with a plain purchase, every other row for its page. Ctrl+digit reaches the
// rows while the sidebar is shown (Ctrl+2 is left to the home page).
class WorkspaceSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 204;

    explicit WorkspaceSidebar(QWidget* parent = nullptr);

    void setPage(Page page);
    // The support row's unread-reply dot.
    void setHasUnreadReply(bool unread);
    // The website row is there only while the settings have a website.
    void setHasWebsite(bool hasWebsite);
    // While a hand-off runs the row reads "正在打开网站…"; it is disabled then
    // and while a sign-out runs.
    void setWebsiteState(bool handoffRunning, bool signingOut);
    // The demo e-mail or the session's; none when signed out.
    void setAccountEmail(const std::optional<QString>& email);

    Page page() const { return m_page; }
    // The row of a page with a row (not the account page).
    NavigationLinkButton* row(Page page) const;
    NavigationLinkButton* websiteRow() const { return m_website; }
    QAbstractButton* accountButton() const;

Q_SIGNALS:
    // A row or the account button chose a page (never the store).
    void pageRequested(tessiv::Page page);
    // The store row: the window's openPlans with a plain purchase.
    void storeRequested();
    void websiteRequested();
    // A row, the account button or a page's key chose a page (after
    // pageRequested or storeRequested): the keyboard goes on into the page.
    void pageChosen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void activate(Page page);
    void retranslate();

    Page m_page = Page::overview;
    bool m_handoffRunning = false;
    std::optional<QString> m_email;
    std::map<Page, NavigationLinkButton*> m_rows;
    NavigationLinkButton* m_website = nullptr;
    WorkspaceAccountButton* m_account = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_subtitle = nullptr;
};

}  // namespace tessiv
