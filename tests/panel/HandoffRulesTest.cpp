/*
 * Checks the hand-off's rules on plain values, with no server or session: which login addresses
 * yield a proof, what counts as a secret, which origins are accepted and when a text contains the
 * account's token. The address table goes through a helper that turns the expected refusal into an
 * empty optional, so accepted and refused rows share one comparison.
 */
#include "panel/WebsiteHandoff.h"
#include "service/PanelError.h"

#include <gtest/gtest.h>

using namespace tessiv;

namespace {

// Only PanelError is caught, and its kind is checked as well; any other exception escapes and
// fails the test instead of passing for a refusal.
std::optional<QString> proofOf(const QString& address, const QString& token = QStringLiteral("tok3n-Secret")) {
    try {
        return WebsiteHandoff::proof(address, token);
    } catch (const PanelError& error) {
        EXPECT_EQ(error.kind(), PanelError::Kind::invalidResponse);
        return std::nullopt;
    }
}

}  // namespace

TEST(commerce, HandoffProofTable) {
    const QString sixteen = QStringLiteral("abcdefghij_-0123");
    struct Row {
        QString address;
        QString token;
        std::optional<QString> expected;
    };
    // The proof's length runs from 16 to 128, both ends included: 15 and 129 characters are
    // refused. %41 stands for the letter A, yet the row is refused, so an escaped character
    // doesn't pass as the one it encodes. The token is compared with its case, so "secrettoken"
    // isn't found in the proof, and a blank token matches nothing.
    const std::vector<Row> rows = {
        {"https://panel.test/#/login?verify=" + sixteen + "&redirect=dashboard", "t", sixteen},
        {"https://panel.test/#/login?verify=" + sixteen, "t", sixteen},
        {"https://panel.test:8443/x#/login?verify=" + sixteen, "t", sixteen},
        {"https://panel.test/#/login?verify=" + sixteen + "&redirect=dashboard&redirect=dashboard", "t", std::nullopt},
        {"http://panel.test/#/login?verify=" + sixteen, "t", std::nullopt},
        {"https://panel.test/?a=1#/login?verify=" + sixteen, "t", std::nullopt},
        {"https://u@panel.test/#/login?verify=" + sixteen, "t", std::nullopt},
        {"https://panel.test:0/#/login?verify=" + sixteen, "t", std::nullopt},
        {"https://panel.test/#/login?verify=" + sixteen.left(15), "t", std::nullopt},
        {"https://panel.test/#/login?verify=" + QString(128, 'a'), "t", QString(128, 'a')},
        {"https://panel.test/#/login?verify=" + QString(129, 'a'), "t", std::nullopt},
        {"https://panel.test/#/login?verify=abcdefgh.ijklmnop", "t", std::nullopt},
        {"https://panel.test/#/login?verify=abcdefgh%41ijklmnop", "t", std::nullopt},
        {"https://panel.test/#/login?token=" + sixteen, "t", std::nullopt},
        {"https://panel.test/", "t", std::nullopt},
        {"not an address", "t", std::nullopt},
        // The token must not travel inside the proof, with or without "Bearer ".
        {"https://panel.test/#/login?verify=xxSECRETTOKENxxxx", "SECRETTOKEN", std::nullopt},
        {"https://panel.test/#/login?verify=xxSECRETTOKENxxxx", " Bearer  SECRETTOKEN \n", std::nullopt},
        {"https://panel.test/#/login?verify=xxSECRETTOKENxxxx", "bEaReR SECRETTOKEN", std::nullopt},
        {"https://panel.test/#/login?verify=xxSECRETTOKENxxxx", "secrettoken", "xxSECRETTOKENxxxx"},
        {"https://panel.test/#/login?verify=xxSECRETTOKENxxxx", "   ", "xxSECRETTOKENxxxx"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address.toStdString());
        EXPECT_EQ(proofOf(row.address, row.token), row.expected);
    }
}

TEST(commerce, HandoffSecretAndOriginRules) {
    EXPECT_TRUE(WebsiteHandoff::isSecret(QString(43, 'A'), 43, 43));
    EXPECT_FALSE(WebsiteHandoff::isSecret(QString(42, 'A'), 43, 43));
    EXPECT_FALSE(WebsiteHandoff::isSecret(QString(44, 'A'), 43, 43));
    // The length is right, 42 + 1 = 43, so only the non-ASCII last character can cause the
    // refusal.
    EXPECT_FALSE(WebsiteHandoff::isSecret(QString(42, 'A') + QChar(0xE9), 43, 43));
    // The scheme's case doesn't matter, 65535 is the highest possible port, and a path is no
    // obstacle.
    EXPECT_TRUE(WebsiteHandoff::isHTTPSOrigin(QUrl("HTTPS://web.test:65535/path")));
    EXPECT_FALSE(WebsiteHandoff::isHTTPSOrigin(QUrl("http://web.test")));
    // A password without a user name is enough to refuse the origin.
    EXPECT_FALSE(WebsiteHandoff::isHTTPSOrigin(QUrl("https://:pw@web.test")));
    EXPECT_FALSE(WebsiteHandoff::isHTTPSOrigin(QUrl("https:///path")));
    // Nothing is left after the prefix, and an empty token would be found in every text; it must
    // count as absent.
    EXPECT_FALSE(WebsiteHandoff::containsAuthorization(u"abc", QStringLiteral("bearer ")));
    EXPECT_TRUE(WebsiteHandoff::containsAuthorization(u"xabcx", QStringLiteral("Bearer abc")));
}
