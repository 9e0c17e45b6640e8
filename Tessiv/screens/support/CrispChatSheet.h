#pragma once

#include "screens/support/ChatWebView.h"
#include "screens/support/CrispNavigationPolicy.h"

#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QUrl>

#include <optional>

class QTimer;

namespace tessiv {

namespace platform {
class UrlOpener;
}

class CommerceMessage;
class TessivButton;
class ThemedLabel;

// The window-modal live-chat sheet: a header with the browser link and
// Close, and the chat page under an overlay that shows loading or the
// failed card with Try Again, which starts over on a new view. The page
// comes from the chat module; where it cannot start, the failed card shows.
// Main-frame navigations stay on the chat host, embedded frames may load
// https and about pages, and what the user clicked that leaves the page
// goes to the system instead.
class CrispChatSheet final : public QDialog, private ChatWebViewHost {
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
    // The chat module's web view, or none when the engine cannot start.
    QWidget* view() const { return m_view; }
    TessivButton* browserButton() const { return m_browser; }
    TessivButton* closeButton() const { return m_close; }
    // The failed card's Try Again, or none while the card is hidden.
    TessivButton* retryButton() const;
    QWidget* overlay() const { return m_overlay; }

    void retry();

Q_SIGNALS:
    void phaseChanged(CrispLoadPhase phase);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool acceptNavigation(const QUrl& url, CrispNavigationPolicy::Frame frame, bool linkActivated) override;
    void newWindowRequested(const QUrl& url, bool userInitiated) override;
    void loadingChanged(const CrispLoadEvent& event) override;
    void contentProcessEnded() override;

    void buildView();
    void discardView();
    void setPhase(CrispLoadPhase phase);
    void syncOverlay();
    void applyTheme();
    void watchInput(QObject* object);

    QUrl m_url;
    platform::UrlOpener& m_opener;
    std::optional<QLocale> m_locale;
    CrispNavigationPolicy m_policy;
    CrispActivationGate m_gate;
    CrispLoadPhase m_phase = CrispLoadPhase::loading;
    int m_revision = 0;

    ThemedLabel* m_title = nullptr;
    TessivButton* m_browser = nullptr;
    TessivButton* m_close = nullptr;
    QWidget* m_area = nullptr;
    QPointer<QWidget> m_view;
    ChatWebView* m_webView = nullptr;  // the module's object behind m_view; goes with it
    QWidget* m_overlay = nullptr;
    QWidget* m_loading = nullptr;
    CommerceMessage* m_failed = nullptr;
    TessivButton* m_retry = nullptr;
    QTimer* m_timeout = nullptr;
};

}  // namespace tessiv
