#pragma once

#include "screens/support/CrispNavigationPolicy.h"

#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>

class QTimer;
class QWebEngineProfile;
class QWebEngineNewWindowRequest;
class QWebEngineLoadingInfo;

namespace tessiv {

namespace platform {
class UrlOpener;
}

class CommerceMessage;
class TessivButton;
class ThemedLabel;

// The embedded chat page: main-frame navigations stay on the chat host,
// embedded frames may load https and about pages, and what the user clicked
// that leaves the page goes to the system instead.
class CrispPage final : public QWebEnginePage {
    Q_OBJECT

public:
    CrispPage(QWebEngineProfile* profile, const CrispNavigationPolicy& policy, platform::UrlOpener& opener,
              QObject* parent = nullptr);

    // A real press on the view; lets one following link through.
    void notePress();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    void decide(const QUrl& url, CrispNavigationPolicy::Frame frame, bool linkActivated);

    CrispNavigationPolicy m_policy;
    platform::UrlOpener& m_opener;
    CrispActivationGate m_gate;
};

// The window-modal live-chat sheet: a header with the browser link and
// Close, and the chat page under an overlay that shows loading or the
// failed card with Try Again, which starts over on a new view.
class CrispChatSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 565;
    static constexpr int kHeight = 530;
    static constexpr int kTimeoutMs = 60'000;

    CrispChatSheet(QUrl url, platform::UrlOpener& opener, std::optional<QLocale> locale = std::nullopt,
                   QWidget* parent = nullptr);
    ~CrispChatSheet() override;

    const QUrl& url() const { return m_url; }
    CrispLoadPhase phase() const { return m_phase; }
    int revision() const { return m_revision; }
    QWebEngineView* view() const { return m_view; }
    CrispPage* page() const { return m_page; }
    TessivButton* browserButton() const { return m_browser; }
    TessivButton* closeButton() const { return m_close; }
    // The failed card's Try Again, or none while the card is hidden.
    TessivButton* retryButton() const;
    QWidget* overlay() const { return m_overlay; }

    void retry();

    // The shared profile of every chat page, stored under the user's data folder.
    static QWebEngineProfile* profile();

Q_SIGNALS:
    void phaseChanged(CrispLoadPhase phase);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildView();
    void setPhase(CrispLoadPhase phase);
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void syncOverlay();
    void applyTheme();
    void watchInput(QObject* object);

    QUrl m_url;
    platform::UrlOpener& m_opener;
    std::optional<QLocale> m_locale;
    CrispLoadPhase m_phase = CrispLoadPhase::loading;
    int m_revision = 0;

    ThemedLabel* m_title = nullptr;
    TessivButton* m_browser = nullptr;
    TessivButton* m_close = nullptr;
    QWidget* m_area = nullptr;
    QPointer<QWebEngineView> m_view;
    QPointer<CrispPage> m_page;
    QWidget* m_overlay = nullptr;
    QWidget* m_loading = nullptr;
    CommerceMessage* m_failed = nullptr;
    TessivButton* m_retry = nullptr;
    QTimer* m_timeout = nullptr;
};

}  // namespace tessiv
