#include "service/AccountSession.h"
#include "service/PanelError.h"
#include "service/PanelOrigin.h"
#include "service/RemoteConfigurationError.h"

#include "settings/UserDefaults.h"
#include "ui/Localization.h"
#include "support/MemoryUserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

}  // namespace

TEST(PanelOrigin, CanonicalisesAcceptableOrigins) {
    struct Row {
        QString text;
        QString canonical;
    };
    const std::vector<Row> rows = {
        {"https://panel.example.com", "https://panel.example.com"},
        {" \t\nHTTPS://Panel.EXAMPLE.com:443/ \r\n", "https://panel.example.com"},
        {"https://panel.example.com/", "https://panel.example.com"},
        {"https://panel.example.com:8443/api//", "https://panel.example.com:8443/api"},
        {"https://panel.example.com:8080", "https://panel.example.com:8080"},
        {"https://panel.example.com/Base/Path/", "https://panel.example.com/Base/Path"},
        // QUrl decodes escaped unreserved characters, which RFC 3986 counts as equal.
        {"https://panel.example.com/a%20b/%41/%2B", "https://panel.example.com/a%20b/A/%2B"},
        {"https://panel.example.com/v1.2/x.y", "https://panel.example.com/v1.2/x.y"},
        {"https://127.0.0.1:9443", "https://127.0.0.1:9443"},
        {"https://[::1]:9443/base", "https://[::1]:9443/base"},
        {"https://panel.example.com:0443", "https://panel.example.com"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const auto url = validatedPanelURL(row.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), row.canonical);
    }
    EXPECT_EQ(validatedPanelURL("https://A.example.com:443/"), validatedPanelURL("https://a.example.com"));
}

TEST(PanelOrigin, RefusesEverythingElse) {
    const std::vector<QString> rows = {
        "",
        "   ",
        "http://panel.example.com",
        "ftp://panel.example.com",
        "panel.example.com",
        "//panel.example.com",
        "https:panel.example.com",
        "https:///path",
        "https://:8443",
        "https://panel.example.com:0",
        "https://panel.example.com:65536",
        "https://panel.example.com:99999999999999999999",
        "https://panel.example.com:8x",
        "https://user@panel.example.com",
        "https://user:pass@panel.example.com",
        "https://@panel.example.com",
        "https://panel.example.com?",
        "https://panel.example.com?a=1",
        "https://panel.example.com#",
        "https://panel.example.com#top",
        "https://panel.example.com/./x",
        "https://panel.example.com/a/..",
        "https://panel.example.com/%2e%2E/x",
        "https://panel.example.com/a%2fb",
        "https://panel.example.com/a%2Fb",
        "https://panel.example.com/a%5cb",
        "https://panel.example.com/a%5Cb",
        "https://panel.example.com/a\\b",
        "https://panel.example.com/a b",
        "https://panel.example.com/%zz",
        "https://panel.example.com/%4",
        "https://pänel.example.com",
        "https://panel.example.com/\u00e9",
        QStringLiteral("https://panel.example.com/a") + QChar(0) + "b",
        "https://[::1",
        "https://[zz::1]",
        "https://a:b:c",
        "https://panel<.example.com",
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.toStdString());
        EXPECT_EQ(validatedPanelURL(row), std::nullopt);
    }
}

TEST(AccountSession, ComparesAllThreeFields) {
    const AccountSession session{"a@example.com", "token", validatedPanelURL("https://panel.example.com")};
    EXPECT_EQ(session, (AccountSession{"a@example.com", "token", validatedPanelURL("HTTPS://PANEL.example.com/")}));
    EXPECT_FALSE(session == (AccountSession{"a@example.com", "token", std::nullopt}));
    EXPECT_FALSE(session == (AccountSession{"b@example.com", "token", session.panelURL}));
    EXPECT_FALSE(session == (AccountSession{"a@example.com", "token2", session.panelURL}));
    EXPECT_EQ((AccountSession{"a", "t", std::nullopt}), (AccountSession{"a", "t", std::nullopt}));
}

TEST(PanelError, ShowsItsTextsThroughTheTables) {
    struct Row {
        PanelError error;
        QString chinese;
        QString english;
    };
    const std::vector<Row> rows = {
        {PanelError::serverStatus(500), "服务暂时无法完成请求，请稍后重试。",
         "The service couldn't complete the request. Try again later."},
        {PanelError::serverStatus(429), "服务暂时无法完成请求，请稍后重试。",
         "The service couldn't complete the request. Try again later."},
        {PanelError::invalidAddress(), "当前登录无法使用，请重新登录。", "Your current sign-in can't be used. Sign in again."},
        {PanelError::invalidResponse(), "暂时无法读取服务数据，请稍后重试。", "Couldn't read the service data. Try again later."},
        {PanelError::signInRequired(), "登录已过期，请重新登录。", "Your session expired. Sign in again."},
        {PanelError::unsupportedCheckout(), "请在账户网站完成付款。", "Complete your payment on the account website."},
        {PanelError::rejected("订单取消失败，请稍后重试。"), "订单取消失败，请稍后重试。",
         "Couldn't cancel the order. Try again later."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chinese.toStdString());
        EXPECT_EQ(row.error.text(kChinese), row.chinese);
        EXPECT_EQ(row.error.text(kEnglish), row.english);
    }
    const auto server = PanelError::rejected("Your plan does not allow this");
    EXPECT_EQ(server.text(kChinese), "Your plan does not allow this");
    EXPECT_EQ(server.text(kEnglish), "Your plan does not allow this");
    EXPECT_EQ(PanelError::serverStatus(500).status(), 500);
    EXPECT_FALSE(PanelError::serverStatus(500) == PanelError::serverStatus(502));
}

TEST(RemoteConfigurationError, EveryCaseShowsTheSameInlineText) {
    auto defaults = std::make_shared<tessiv::testing::MemoryUserDefaults>();
    platform::UserDefaults::setStandard(defaults);
    using Kind = RemoteConfigurationError::Kind;
    for (const auto kind : {Kind::missingKey, Kind::invalidKey, Kind::unavailable, Kind::invalidDocument}) {
        const RemoteConfigurationError error(kind);
        defaults->setValue("tessiv.preferences.language", "zh-Hans");
        EXPECT_EQ(error.text(), "暂时无法加载服务配置，请稍后重试");
        defaults->setValue("tessiv.preferences.language", "en");
        EXPECT_EQ(error.text(), "Couldn't load the service configuration. Try again later.");
        EXPECT_EQ(error.text(kChinese), "暂时无法加载服务配置，请稍后重试");
    }
    platform::UserDefaults::setStandard(nullptr);
}
