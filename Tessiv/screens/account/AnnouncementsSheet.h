#pragma once

#include "screens/account/AnnouncementsSheetModel.h"

#include "service/AccountSession.h"

#include <QDialog>
#include <QLocale>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tessiv {

class AnnouncementRows;
class AnnouncementsFooter;
class PanelSettings;
class ProgressSpinner;
class TessivButton;
class TessivCard;
class ThemedLabel;

// The window-modal announcements sheet, 560 × 474: a header with a close
// button (also Escape, even over a detail), then a message card for the load
// state or the list of announcements with its footer, and the detail of one
// announcement over the list, which keeps its rows and scroll position. A
// thin view over AnnouncementsSheetModel; announcement texts are always
// shown as plain text.
class AnnouncementsSheet final : public QDialog {
    Q_OBJECT

public:
    // `settings` gives the panel client and must outlive the sheet;
    // `openAccount` switches the window to its account page; the locale
    // picks the texts (none: the interface language).
    AnnouncementsSheet(PanelSettings& settings, std::optional<AccountSession> session,
                       std::function<void()> openAccount, std::optional<QLocale> locale = std::nullopt,
                       QWidget* parent = nullptr);
    ~AnnouncementsSheet() override;

    // The window's session changed while the sheet is open.
    void setSession(std::optional<AccountSession> session);

    AnnouncementsSheetModel& model() { return *m_model; }
    const AnnouncementsSheetModel& model() const { return *m_model; }

    // What a person sees, for tests and the developer tool.
    QPushButton* closeButton() const;
    // The message card's texts and button; empty while the list shows.
    QString cardTitle() const;
    QString cardDetail() const;
    QPushButton* cardButton() const;
    bool showsCardSpinner() const;
    QListView* list() const { return m_list; }
    // The list's row texts: title, date line (or empty), preview (or empty).
    struct RowTexts {
        QString title;
        QString date;
        QString preview;
    };
    std::vector<RowTexts> rowTexts() const;
    // The footer's button and warning, null or empty while there is none.
    QPushButton* loadMoreButton() const;
    QString pageErrorText() const;
    bool showsFooterSpinner() const;
    // Whether the detail is shown, and its parts.
    bool showsDetail() const;
    QPushButton* backButton() const;
    QLabel* detailTitle() const { return m_detailTitle; }
    QLabel* detailDate() const { return m_detailDate; }
    QLabel* detailBody() const { return m_detailBody; }
    QScrollArea* detailScroll() const { return m_detailScroll; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    AnnouncementsSheetModel::Inputs inputs() const;
    void build();
    QWidget* buildCard();
    QWidget* buildList();
    QWidget* buildDetail();
    void render();
    void renderDetail(const AnnouncementEntry& entry);
    void fitCard();
    void cardAction();
    QString text(const char16_t* chinese, const char16_t* english) const;

    PanelSettings& m_settings;
    std::optional<AccountSession> m_session;
    std::function<void()> m_openAccount;
    std::optional<QLocale> m_locale;
    AnnouncementsSheetModel* m_model = nullptr;
    std::optional<qint64> m_shownDetail;

    ThemedLabel* m_title = nullptr;
    TessivButton* m_close = nullptr;
    QStackedWidget* m_content = nullptr;

    QWidget* m_cardPage = nullptr;
    TessivCard* m_card = nullptr;
    QWidget* m_cardSymbol = nullptr;
    ThemedLabel* m_cardTitle = nullptr;
    ThemedLabel* m_cardDetail = nullptr;
    ProgressSpinner* m_cardSpinner = nullptr;
    TessivButton* m_cardButton = nullptr;

    QStackedWidget* m_listPage = nullptr;
    QListView* m_list = nullptr;
    AnnouncementRows* m_rows = nullptr;
    QPointer<AnnouncementsFooter> m_footer;

    QWidget* m_detail = nullptr;
    TessivButton* m_back = nullptr;
    QScrollArea* m_detailScroll = nullptr;
    QLabel* m_detailTitle = nullptr;
    QLabel* m_detailDate = nullptr;
    QWidget* m_detailDivider = nullptr;
    QLabel* m_detailBody = nullptr;
};

}  // namespace tessiv
