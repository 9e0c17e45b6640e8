/*
 * Table-driven checks of how gateway replies become user-facing errors, how messages are opened
 * and validated, and how the user agent is built. Each test lists inputs beside the expected
 * result, loops over them and calls static functions directly, so no network is involved.
 * SCOPED_TRACE names the failing row. Some texts are fixed when an error is created, using the
 * process-wide UserDefaults, so tests of those must hold a Language object before making the call.
 * Other texts take a locale when they are read and need no such setup.
 */
#include "service/EncryptedGateway.h"
#include "service/EncryptedGatewayError.h"
#include "service/GatewayOutcome.h"
#include "service/GatewayUserAgent.h"
#include "service/PanelProxyProfileError.h"

#include "settings/UserDefaults.h"
#include "support/MemoryUserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace tessiv;
using nlohmann::json;

namespace {

// Handed straight to text(), so these checks do not depend on the stored language preference.
const QLocale kEnglish(QLocale::English);
const QLocale kChinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);

// Interface language for texts picked when an error is made.
class Language {
public:
    // The preference is written before the store is installed, so code reading the standard
    // defaults never sees the store without a language.
    explicit Language(const char* value) : m_defaults(std::make_shared<tessiv::testing::MemoryUserDefaults>()) {
        m_defaults->setValue("tessiv.preferences.language", value);
        platform::UserDefaults::setStandard(m_defaults);
    }
    // Clears the standard defaults so the language does not leak into the next test. It does not
    // bring back an earlier store, so a second Language that ends while the first is alive would
    // leave the first without effect.
    ~Language() { platform::UserDefaults::setStandard(nullptr); }

private:
    std::shared_ptr<tessiv::testing::MemoryUserDefaults> m_defaults;
};

// A null pointer stands for a field the reply did not carry and becomes nullopt, which differs
// from a field present but empty.
std::optional<QString> text(const char* value) {
    return value ? std::optional<QString>(QString::fromUtf8(value)) : std::nullopt;
}

}  // namespace

TEST(GatewayOutcome, MapsRefusalsToPanelErrors) {
    // Must live until the loop ends: the expected rate-limit and sign-in texts are Chinese, and
    // panelError picks them at the moment of the call.
    const Language chinese("zh-Hans");
    const QString rateLimit = "请求过于频繁，请稍后重试。";
    // On the login path 401, 403 and AUTH_INVALID give this text. AUTH_BUSINESS_ERROR shows the
    // server's message instead if it is presentable; if not, status 401 falls back to this text
    // and status 200 to invalidResponse.
    const QString signIn = "邮箱或密码错误。";
    const QString generic = "暂时无法完成此操作，请稍后重试。";
    struct Row {
        const char* name;
        int status;
        const char* code;
        const char* message;
        const char* path;
        // With a token, 401, 403 and AUTH_INVALID ask for a new sign-in, even at status 200 or
        // 429. Without one, AUTH_INVALID at 422 on an ordinary path is a plain serverStatus(422).
        bool authenticated;
        PanelError expected;
        bool retryable;
    };
    // The rows also pin precedence. 429 wins over the code and message in the first row but yields
    // to AUTH_INVALID with a token in the second. A server message needs a suitable status and
    // code together: 400 with VALIDATION_ERROR shows it trimmed, while 400 with SOMETHING and 418
    // with VALIDATION_ERROR report only the status.
    const std::vector<Row> rows = {
        {"429 any code", 429, "VALIDATION_ERROR", "x", "user/info", false, PanelError::rejected(rateLimit), false},
        {"429 token AUTH_INVALID", 429, "AUTH_INVALID", nullptr, "user/info", true, PanelError::signInRequired(), false},
        {"RATE_LIMITED", 400, "RATE_LIMITED", nullptr, "user/info", false, PanelError::rejected(rateLimit), false},
        {"502 GATEWAY_ERROR", 502, "GATEWAY_ERROR", nullptr, "user/info", false, PanelError::serverStatus(502), true},
        {"502 UPSTREAM_ERROR", 502, "UPSTREAM_ERROR", nullptr, "user/info", false, PanelError::serverStatus(502), true},
        {"502 VALIDATION_ERROR", 502, "VALIDATION_ERROR", nullptr, "user/info", false, PanelError::serverStatus(502), false},
        {"503 no code", 503, nullptr, nullptr, "user/info", false, PanelError::serverStatus(503), true},
        {"408 no code", 408, nullptr, nullptr, "user/info", false, PanelError::serverStatus(408), true},
        {"404 no code", 404, nullptr, nullptr, "user/info", false, PanelError::serverStatus(404), false},
        {"400 message", 400, "VALIDATION_ERROR", "  套餐已售罄  ", "user/info", false, PanelError::rejected("套餐已售罄"), false},
        {"402 UPSTREAM message", 402, "UPSTREAM_ERROR", "Plan sold out", "user/info", false, PanelError::rejected("Plan sold out"), false},
        {"403 token", 403, "VALIDATION_ERROR", "whatever", "user/info", true, PanelError::signInRequired(), false},
        {"401 token", 401, nullptr, nullptr, "user/info", true, PanelError::signInRequired(), false},
        {"AUTH_INVALID token", 200, "AUTH_INVALID", nullptr, "user/info", true, PanelError::signInRequired(), false},
        {"AUTH_INVALID without token", 422, "AUTH_INVALID", nullptr, "user/info", false, PanelError::serverStatus(422), false},
        {"sign-in 401", 401, nullptr, nullptr, "passport/auth/login", false, PanelError::rejected(signIn), false},
        {"sign-in 403", 403, nullptr, "x", "passport/auth/login", false, PanelError::rejected(signIn), false},
        {"sign-in 422 AUTH_INVALID", 422, "AUTH_INVALID", nullptr, "passport/auth/login", false, PanelError::rejected(signIn), false},
        {"sign-in 422 AUTH_BUSINESS_ERROR", 422, "AUTH_BUSINESS_ERROR", "账户已停用", "passport/auth/login", false,
         PanelError::rejected("账户已停用"), false},
        {"sign-in 200 AUTH_BUSINESS_ERROR, bad message", 200, "AUTH_BUSINESS_ERROR", "<b>x</b>", "passport/auth/login",
         false, PanelError::invalidResponse(), false},
        {"sign-in 401 AUTH_BUSINESS_ERROR, bad message", 401, "AUTH_BUSINESS_ERROR", "a\nb", "passport/auth/login", false,
         PanelError::rejected(signIn), false},
        {"200 no code", 200, nullptr, nullptr, "user/info", false, PanelError::invalidResponse(), false},
        {"302 no code", 302, nullptr, nullptr, "user/info", false, PanelError::invalidResponse(), false},
        {"400 other code", 400, "SOMETHING", "fine text", "user/info", false, PanelError::serverStatus(400), false},
        {"418 VALIDATION_ERROR", 418, "VALIDATION_ERROR", "fine text", "user/info", false, PanelError::serverStatus(418), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = GatewayOutcome::panelError(row.status, text(row.code), text(row.message),
                                                      QString::fromUtf8(row.path), row.authenticated, json::object());
        EXPECT_EQ(error, row.expected) << error.text(kChinese).toStdString();
        // The code is passed again because the error alone cannot decide: all three 502 rows yield
        // an equal serverStatus(502), yet GATEWAY_ERROR and UPSTREAM_ERROR may be retried and
        // VALIDATION_ERROR may not.
        EXPECT_EQ(GatewayOutcome::isRetryableRefusal(error, text(row.code)), row.retryable);
    }
}

// A message has three possible fates: shown after trimming, replaced whole by a generic text, or
// dropped in favour of the status error.
TEST(GatewayOutcome, FiltersServerMessages) {
    const Language english("en");
    // Replaces messages that mention internal parts. Matching ignores case and accepts a space,
    // hyphen or underscore between words, but respects word ends: "The Panel is busy" is replaced
    // while "panels are busy" is shown.
    const QString generic = "Couldn't complete this action. Try again later.";
    // Stands for the data sent with the request. A message repeating the password is dropped, but
    // one repeating the note is shown, so not every string here counts. The empty token must be
    // ignored, since every message contains an empty string and all rows would otherwise be
    // dropped.
    const json payload = {{"email", "me@example.com"}, {"password", "hunter22"}, {"code", 123456},
                          {"note", "public words"}, {"token", ""}};
    struct Row {
        QString message;
        std::optional<QString> shown;  // nothing: falls back to serverStatus(400)
    };
    // Two limits apply. Length is counted in visible characters: 240 pass and 241 fail, and an e
    // with a combining accent counts once. Bytes are capped too: 240 emoji of 4 bytes make 960 and
    // pass, while 138 pairs of 7 bytes make 966 and fail. Trimming comes before the
    // control-character check, so a trailing tab is harmless but an inner one is not.
    const std::vector<Row> rows = {
        {"  Plan sold out \t", "Plan sold out"},
        {QString(240, u'字'), QString(240, u'字')},
        {QString(241, u'a'), std::nullopt},
        {QString(320, u'é').left(240), QString(320, u'é').left(240)},
        {QString::fromUtf8("\xF0\x9F\x98\x80").repeated(240), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(240)},
        {QString::fromUtf8("\xF0\x9F\x98\x80\xEF\xB8\x8F").repeated(138), std::nullopt},  // 966 bytes, 138 characters
        {QString::fromUtf8("e\xcc\x81").repeated(240), QString::fromUtf8("e\xcc\x81").repeated(240)},  // 240 clusters
        {"line\nbreak", std::nullopt},
        {"line\u2028break", std::nullopt},
        {"bidi\u202eoverride", std::nullopt},
        {"zero\u200bwidth", std::nullopt},
        {"tab\tinside", std::nullopt},
        {"<b>bold</b>", std::nullopt},
        {"a > b", std::nullopt},
        {"see https://example.com", std::nullopt},
        {"mail me@example.com is taken", std::nullopt},
        {"wrong hunter22", std::nullopt},
        {"code 123456 wrong", "code 123456 wrong"},  // numbers are not looked at
        {"public words are fine", "public words are fine"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"The encrypted API gateway is down", generic},
        {"encrypted gateway failed", generic},
        {"Encrypted_Subscription-Gateway", generic},
        {"powered by V2Board", generic},
        {"v2 board error", generic},
        {"v2-board", generic},
        {"bad site key", generic},
        {"configuration keys missing", generic},
        {"远程配置错误", generic},
        {"面板维护中", generic},
        {"The Panel is busy", generic},
        {"panels are busy", "panels are busy"},
        {"remote config broken", generic},
        {"signing-keys rotated", generic},
        {"mihomo crashed", generic},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        // Status 400 with VALIDATION_ERROR is a pair that lets messages through, so the outcome
        // depends on the message and payload alone.
        const auto error =
            GatewayOutcome::panelError(400, QStringLiteral("VALIDATION_ERROR"), row.message, "user/info", false, payload);
        EXPECT_EQ(error, row.shown ? PanelError::rejected(*row.shown) : PanelError::serverStatus(400));
    }
}

// The same call gives unequal errors under two languages, which shows that the text is stored in
// the error and takes part in comparison.
TEST(GatewayOutcome, PicksFixedTextsByLanguageWhenMade) {
    {
        const Language english("en");
        EXPECT_EQ(GatewayOutcome::panelError(429, std::nullopt, std::nullopt, "x", false, json::object()),
                  PanelError::rejected("Too many requests. Try again later."));
    }
    // Created after the English block has closed; made earlier, its store would be removed by the
    // English object's destructor.
    const Language chinese("zh-Hans");
    EXPECT_EQ(GatewayOutcome::panelError(429, std::nullopt, std::nullopt, "x", false, json::object()),
              PanelError::rejected("请求过于频繁，请稍后重试。"));
}

// Works for an error type that has a nested Kind, can be built from it and offers text(locale).
template <typename Error>
struct TextRow {
    typename Error::Kind kind;
    QString chinese;
    QString english;
};

// Callers must name Error explicitly, because it cannot be deduced from a braced list.
template <typename Error>
void expectTexts(const std::vector<TextRow<Error>>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.english.toStdString());
        EXPECT_EQ(Error(row.kind).text(kChinese), row.chinese);
        EXPECT_EQ(Error(row.kind).text(kEnglish), row.english);
    }
}

TEST(EncryptedGatewayError, ShowsInlineTexts) {
    using Kind = EncryptedGatewayError::Kind;
    expectTexts<EncryptedGatewayError>({
        {Kind::invalidRequest, "暂时无法提交请求，请稍后重试。", "Couldn't send the request. Try again later."},
        {Kind::unavailable, "暂时无法连接网络，请稍后重试", "Can't connect to the network right now. Try again later."},
        {Kind::untrustedResponse, "无法确认服务返回的信息，请稍后重试。",
         "Couldn't verify the information from the service. Try again later."},
        {Kind::responseTooLarge, "服务返回的数据过多，暂时无法加载。请稍后重试。",
         "The service returned too much data to load. Try again later."},
    });
}

TEST(PanelProxyProfileError, ShowsTextsThroughTheTables) {
    using Kind = PanelProxyProfileError::Kind;
    // Kind names can recur with other wording: responseTooLarge speaks of the node configuration
    // here and of service data in EncryptedGatewayError, so the tables cannot be shared.
    expectTexts<PanelProxyProfileError>({
        {Kind::invalidTicket, "暂时无法获取线路，请重新登录后重试。", "Couldn't load your nodes. Sign in again and retry."},
        {Kind::inactiveSubscription, "暂时没有可用线路，请稍后重试。", "No routes are available right now. Try again later."},
        {Kind::invalidProfile, "暂时无法读取线路配置，请稍后重试。", "Couldn't read the node configuration. Try again later."},
        {Kind::responseTooLarge, "线路配置超过允许大小。", "The node configuration exceeds the size limit."},
    });
}

TEST(EncryptedGateway, ChecksLogicalPathsAndCredentials) {
    struct PathRow {
        QString path;
        bool valid;
    };
    // Accepted paths use ASCII letters, digits, hyphen, underscore and single slashes, with 1 to
    // 256 characters. A dot, query mark, percent sign, space or doubled slash is refused, not
    // cleaned up.
    const std::vector<PathRow> paths = {
        {"user/info", true}, {"a", true}, {"A-b_9/x", true}, {"", false}, {"user//info", false}, {"user/info?x", false},
        {"user/in.fo", false}, {"user/in fo", false}, {"user/%41", false}, {"用户", false},
        {QString(256, u'a'), true}, {QString(257, u'a'), false},
    };
    for (const auto& row : paths) {
        SCOPED_TRACE(row.path.toStdString());
        EXPECT_EQ(EncryptedGateway::isLogicalPath(row.path), row.valid);
    }
    // The second argument is an inclusive maximum length: 512 characters pass a limit of 512 and
    // 513 do not. The refused short values fit within 8, so their characters are what fails them;
    // printable ASCII such as ~ is accepted, but a space is not.
    EXPECT_TRUE(EncryptedGateway::isCredential("abc~!", 8));
    EXPECT_FALSE(EncryptedGateway::isCredential("", 8));
    EXPECT_FALSE(EncryptedGateway::isCredential("a b", 8));
    EXPECT_FALSE(EncryptedGateway::isCredential("abcé", 8));
    EXPECT_FALSE(EncryptedGateway::isCredential("a\tb", 8));
    EXPECT_TRUE(EncryptedGateway::isCredential(QString(512, u'x'), 512));
    EXPECT_FALSE(EncryptedGateway::isCredential(QString(513, u'x'), 512));
}

TEST(EncryptedGateway, BuildsTheCanonicalBodyAndIdentifiers) {
    // Compared byte for byte because this exact text is what gets signed; a change in member order
    // or spacing would alter the signature. The signature itself is absent, being computed from
    // this text.
    EXPECT_EQ(EncryptedGateway::canonicalEnvelope("1700000000", "nonce", "payload"),
              R"({"v":1,"ts":"1700000000","nonce":"nonce","payload":"payload"})");
    // The argument counts random bytes and the result is unpadded base64 text: 48 bytes are 384
    // bits, or 64 characters of 6 bits, and 16 bytes are 128 bits, rounded up to 22.
    EXPECT_EQ(EncryptedGateway::randomIdentifier(48).size(), 64);
    EXPECT_EQ(EncryptedGateway::randomIdentifier(16).size(), 22);
    EXPECT_NE(EncryptedGateway::randomIdentifier(16), EncryptedGateway::randomIdentifier(16));
}

TEST(EncryptedGateway, KeepsValidatedOriginsWithoutRepeats) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // The first two URLs become one origin once the host is lower-cased and the default port 443
    // and the bare trailing slash are dropped. The order of first appearance is kept.
    const auto gateway = EncryptedGateway::make(
        {QUrl("https://A.example.com/"), QUrl("https://a.example.com:443"), QUrl("https://b.example.com/base")}, crypto);
    ASSERT_TRUE(gateway.has_value());
    EXPECT_EQ(gateway->origins(), (QList<QUrl>{QUrl("https://a.example.com"), QUrl("https://b.example.com/base")}));
    EXPECT_EQ(gateway->origin(), QUrl("https://a.example.com"));
    // One plain http origin makes the whole call fail; it is not skipped. An empty list fails too.
    EXPECT_FALSE(EncryptedGateway::make({QUrl("https://a.example.com"), QUrl("http://b.example.com")}, crypto));
    EXPECT_FALSE(EncryptedGateway::make({}, crypto));
    // Equality compares normalised origins, so /base/ matches /base, and it also covers the key,
    // so the same origins with another key differ.
    EXPECT_EQ(*gateway, *EncryptedGateway::make({QUrl("https://a.example.com"), QUrl("https://b.example.com/base/")}, crypto));
    EXPECT_FALSE(*gateway == *EncryptedGateway::make(gateway->origins(), TessivCrypto(QStringLiteral("other"))));
}

TEST(EncryptedGateway, OpensOnlyRepliesBoundToTheRequest) {
    const TessivCrypto crypto(QStringLiteral("k"));
    // The 64 characters match the length randomIdentifier(48) produces.
    const QString path = "/newapi/" + QString(64, u'A');
    // Builds a correctly signed reply. The signature always uses the real path, while the
    // encryption uses boundPath, so a different boundPath yields a valid signature over a payload
    // that must still fail to decrypt. Encryption comes first because the signature covers the
    // payload.
    const auto reply = [&](const QByteArray& ts, const QByteArray& nonce, const QString& boundPath) {
        const QByteArray payload = crypto.encrypt("{\"ok\":true,\"data\":1}", "POST\n" + boundPath + "\n" + ts + "\n" + nonce);
        const QString sig = crypto.signature("POST", path, ts, nonce, EncryptedGateway::canonicalEnvelope(ts, nonce, payload));
        // The order matters: body unpacks the parts by position and the signature rows fetch
        // std::get<3>.
        return std::make_tuple(ts, nonce, payload, sig.toLatin1());
    };
    // Fills a template by text replacement. The markers are upper case so that the lower-case
    // member names stay untouched.
    const auto body = [](const auto& parts, const char* format) {
        const auto& [ts, nonce, payload, sig] = parts;
        return QByteArray(format).replace("TS", ts).replace("NONCE", nonce).replace("PAYLOAD", payload).replace("SIG", sig);
    };
    // Exactly 22 characters are required, the length of a 16-byte identifier. The + and = rows
    // keep that length, so only the character can cause the refusal.
    const QByteArray nonce(22, 'n');
    const auto good = reply("1700000000", nonce, path);
    struct Row {
        const char* name;
        QByteArray body;
        bool opens;
    };
    const char* canonical = R"({"v":1,"ts":"TS","nonce":"NONCE","payload":"PAYLOAD","sig":"SIG"})";
    // Rows with a bad ts or nonce are signed afresh, so the signature matches and the format check
    // must refuse them. The reordered row opens because the signature is checked against the
    // canonical text rebuilt from the members, not the received bytes. The version must be the
    // integer 1, so 1.0 is refused, and ts takes 1 to 16 digits.
    const std::vector<Row> rows = {
        {"canonical", body(good, canonical), true},
        {"reordered, spaced, extended", body(good, R"( { "sig" : "SIG", "payload":"PAYLOAD", "x":[1], "nonce":"NONCE", "ts":"TS", "v":1 } )"), true},
        {"upper-case signature", body(good, canonical).replace(std::get<3>(good), std::get<3>(good).toUpper()), true},
        {"ts 0", body(reply("0", nonce, path), canonical), true},
        {"ts 16 digits", body(reply("1234567890123456", nonce, path), canonical), true},
        {"ts 17 digits", body(reply("12345678901234567", nonce, path), canonical), false},
        {"ts with letter", body(reply("17000a0000", nonce, path), canonical), false},
        {"nonce 21", body(reply("1", QByteArray(21, 'n'), path), canonical), false},
        {"nonce 23", body(reply("1", QByteArray(23, 'n'), path), canonical), false},
        {"nonce with +", body(reply("1", QByteArray(21, 'n') + "+", path), canonical), false},
        {"nonce with =", body(reply("1", QByteArray(21, 'n') + "=", path), canonical), false},
        {"sig 63", body(good, canonical).replace(std::get<3>(good), std::get<3>(good).left(63)), false},
        {"sig 65", body(good, canonical).replace(std::get<3>(good), std::get<3>(good) + "0"), false},
        {"other binding", body(reply("1", nonce, "/newapi/" + QString(64, u'B')), canonical), false},
        {"v 2", body(good, R"({"v":2,"ts":"TS","nonce":"NONCE","payload":"PAYLOAD","sig":"SIG"})"), false},
        {"v 1.0", body(good, R"({"v":1.0,"ts":"TS","nonce":"NONCE","payload":"PAYLOAD","sig":"SIG"})"), false},
        {"ts a number", body(good, R"({"v":1,"ts":TS,"nonce":"NONCE","payload":"PAYLOAD","sig":"SIG"})"), false},
        {"sig missing", body(good, R"({"v":1,"ts":"TS","nonce":"NONCE","payload":"PAYLOAD"})"), false},
        {"repeated member", body(good, R"({"v":1,"ts":"TS","ts":"TS","nonce":"NONCE","payload":"PAYLOAD","sig":"SIG"})"), false},
        {"not JSON", "<html>", false},
        {"empty", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both outcomes are checked: a row that opens wrongly fails at the flag inside the try,
        // and one refused wrongly fails in the catch. Every refusal must carry the same kind,
        // whatever its cause.
        try {
            EXPECT_EQ(EncryptedGateway::open(row.body, path, crypto), QByteArray("{\"ok\":true,\"data\":1}"));
            EXPECT_TRUE(row.opens);
        } catch (const EncryptedGatewayError& error) {
            EXPECT_FALSE(row.opens);
            EXPECT_EQ(error.kind(), EncryptedGatewayError::Kind::untrustedResponse);
        }
    }
}

TEST(GatewayUserAgent, NamesProductReleaseSystemAndBrand) {
    // The two versions differ so the expected text reveals which is used: TessivReleaseVersion
    // gives 2.1.0. When that value is unusable, as with v2.1+b/7, the version is left out and the
    // short one does not replace it.
    const QVariantMap release = {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", "2.1.0"}};
    struct Row {
        // A final macos part gives way to the part before it, ignoring empty parts, so
        // local..tessiv.macos. gives tessiv. A lone macos stays, and local.tessiv.app is kept
        // whole.
        QString identifier;
        // Trimmed, then omitted if blank or equal to the product name. Otherwise it is
        // percent-encoded as UTF-8, including ~ as %7E.
        QString brand;
        QVariantMap info;
        // Only the leading numbers count, padded to three: 6 becomes 6.0.0, 6.1.0-18-amd64 becomes
        // 6.1.0 and x becomes 0.0.0.
        QString kernel;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"local.tessiv.macos", "Fenwold", release, "6.1.0-18-amd64", "tessiv/2.1.0 (Linux 6.1.0; brand=Fenwold)"},
        {"local.tessiv.macos", "Fenwold", {}, "13.6.1", "tessiv (Linux 13.6.1; brand=Fenwold)"},
        {"local.tessiv.macos", " tessiv ", release, "6.1", "tessiv/2.1.0 (Linux 6.1.0)"},
        {"local.tessiv.macos", "  ", release, "6", "tessiv/2.1.0 (Linux 6.0.0)"},
        {"local.tessiv.app", "Fenwold", release, "6.1.0", "local.tessiv.app/2.1.0 (Linux 6.1.0; brand=Fenwold)"},
        {"macos", "", release, "6.1.0", "macos/2.1.0 (Linux 6.1.0)"},
        {"local..tessiv.macos.", "", release, "6.1.0", "tessiv/2.1.0 (Linux 6.1.0)"},
        {"local.tessiv.macos", "Fen Wold 云", release, "6.1.0",
         "tessiv/2.1.0 (Linux 6.1.0; brand=Fen%20Wold%20%E4%BA%91)"},
        {"local.tessiv.macos", "a~b", {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", "v2.1+b/7"}},
         "x", "tessiv (Linux 0.0.0; brand=a%7Eb)"},
        {"local.tessiv.macos", "B", {{"CFBundleShortVersionString", "2.1"}, {"TessivReleaseVersion", "v2.1.0-rc.1+b7"}},
         "6.1.0", "tessiv/v2.1.0-rc.1%2Bb7 (Linux 6.1.0; brand=B)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected.toStdString());
        EXPECT_EQ(GatewayUserAgent::make(row.identifier, row.brand, row.info, row.kernel), row.expected);
    }
}
