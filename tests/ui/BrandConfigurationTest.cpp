#include "ui/BrandConfiguration.h"

#include "appdir/ApplicationDirectory.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessiv {
namespace {

using namespace Qt::Literals::StringLiterals;

QByteArray document(const QByteArray& displayName, const QByteArray& sources) {
    return R"({"displayName": )" + displayName + ", " + sources + "}";
}

class BrandConfigurationFile : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        const QString path = m_dir.filePath(u"config.json"_s);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // A valid document padded with spaces inside the object to an exact size.
    QByteArray paddedTo(qsizetype size) {
        QByteArray bytes = document(R"("Fenwold")", R"("ossURLs": ["https://a.example/c"])");
        bytes.insert(bytes.size() - 1, QByteArray(size - bytes.size(), ' '));
        EXPECT_EQ(bytes.size(), size);
        return bytes;
    }

    QTemporaryDir m_dir;
};

TEST_F(BrandConfigurationFile, FileOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
    const auto atLimit = BrandConfiguration::load(write(paddedTo(16384)));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(atLimit->displayName, u"Fenwold"_s);
    EXPECT_EQ(atLimit->ossURLs, QList<QUrl>{QUrl(u"https://a.example/c"_s)});

    EXPECT_FALSE(BrandConfiguration::load(write(paddedTo(16385))).has_value());
}

TEST_F(BrandConfigurationFile, MissingMalformedAndMistypedFilesGiveNoConfiguration) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "{\"displayName\": \"Fenwold\", "},
        {"not an object", R"(["https://a.example"])"},
        {"not UTF-8", "{\"displayName\": \"Fen\xff\xfewold\", \"ossURL\": \"https://a.example\"}"},
        {"name is a number", document("7", R"("ossURL": "https://a.example")")},
        {"name missing", R"({"ossURL": "https://a.example"})"},
        {"no source key", document(R"("Fenwold")", R"("other": 1)")},
        {"sources not a list", document(R"("Fenwold")", R"("ossURLs": "https://a.example")")},
        {"source not text", document(R"("Fenwold")", R"("ossURLs": [42])")},
        {"source not an address", document(R"("Fenwold")", R"("ossURLs": ["https://a b.example"])")},
        {"empty file", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(BrandConfiguration::load(write(bytes)).has_value());
    }
    EXPECT_FALSE(BrandConfiguration::load(m_dir.filePath(u"absent.json"_s)).has_value());
}

TEST(BrandConfigurationDecoding, SourceRuleAcceptsOnlyPlainHttpsAddresses) {
    struct Case {
        const char* source;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://a.example", true},
        {"HTTPS://a.example/config", true},
        {"https://a.example:443/path/file.json?x=1&y=2", true},
        {"https://a.example:1", true},
        {"https://a.example:65535", true},
        {"http://a.example", false},
        {"ftp://a.example", false},
        {"https://user@a.example", false},
        {"https://user:secret@a.example", false},
        {"https://:secret@a.example", false},
        {"https://a.example/#top", false},
        {"https://a.example/#", false},
        {"https://a.example:0", false},
        {"https://a.example:65536", false},
        {"https:///path", false},
        {"https:", false},
        {"a.example/config", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const QByteArray json = document(R"("Fenwold")", QByteArray(R"("ossURLs": [")") + c.source + "\"]");
        if (c.accepted) {
            const auto configuration = BrandConfiguration::decode(json);
            ASSERT_EQ(configuration.ossURLs.size(), 1);
        } else {
            try {
                BrandConfiguration::decode(json);
                ADD_FAILURE() << "accepted";
            } catch (const BrandConfigurationError& error) {
                // Whatever went wrong, the sources key is the one named.
                EXPECT_EQ(error.key(), u"ossURLs"_s);
            }
        }
    }
}

TEST(BrandConfigurationDecoding, RuleFailureNamesSourcesKeyWithItsDescription) {
    for (const QByteArray& sources : {QByteArray(R"("ossURLs": [])"), QByteArray(R"("ossURL": "http://a.example")"),
                                      QByteArray(R"("ossURLs": ["https://a.example", "http://b.example"])")}) {
        SCOPED_TRACE(sources.constData());
        try {
            BrandConfiguration::decode(document(R"("Fenwold")", sources));
            ADD_FAILURE() << "accepted";
        } catch (const BrandConfigurationError& error) {
            EXPECT_EQ(error.kind(), BrandConfigurationError::Kind::dataCorrupted);
            EXPECT_EQ(error.key(), u"ossURLs"_s);
            EXPECT_EQ(error.description(), u"Expected one or more HTTPS configuration sources."_s);
        }
    }
}

TEST(BrandConfigurationDecoding, SingleSourceIsReadOnlyWithoutTheList) {
    const auto single = BrandConfiguration::decode(document(R"("Fenwold")", R"("ossURL": "https://one.example/c")"));
    EXPECT_EQ(single.ossURLs, QList<QUrl>{QUrl(u"https://one.example/c"_s)});

    const auto nullList =
        BrandConfiguration::decode(document(R"("Fenwold")", R"("ossURLs": null, "ossURL": "https://one.example")"));
    EXPECT_EQ(nullList.ossURLs, QList<QUrl>{QUrl(u"https://one.example"_s)});

    // With the list present the single value plays no part, not even its scheme.
    const auto both = BrandConfiguration::decode(
        document(R"("Fenwold")", R"("ossURLs": ["https://list.example"], "ossURL": "http://single.example")"));
    EXPECT_EQ(both.ossURLs, QList<QUrl>{QUrl(u"https://list.example"_s)});
}

TEST(BrandConfigurationDecoding, RepeatedSourcesGoByFullTextKeepingFirstPlace) {
    const auto configuration = BrandConfiguration::decode(document(
        R"("Fenwold")", R"("ossURLs": ["https://a.example", "https://b.example", "https://a.example", "https://a.example/"])"));
    EXPECT_EQ(configuration.ossURLs, (QList<QUrl>{QUrl(u"https://a.example"_s), QUrl(u"https://b.example"_s),
                                                  QUrl(u"https://a.example/"_s)}));
}

TEST_F(BrandConfigurationFile, BlankNameDropsTheConfigurationAndAKeptOneStaysUntrimmed) {
    EXPECT_FALSE(BrandConfiguration::load(write(document(R"("   ")", R"("ossURL": "https://a.example")"))));
    EXPECT_FALSE(BrandConfiguration::load(write(document(R"(" \n\t ")", R"("ossURL": "https://a.example")"))));

    const auto spaced = BrandConfiguration::load(write(document(R"(" Fenwold ")", R"("ossURL": "https://a.example")")));
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(spaced->displayName, u" Fenwold "_s);
    EXPECT_EQ(BrandConfiguration::name(spaced, platform::AppInfo{}), u" Fenwold "_s);
}

TEST(BrandConfigurationName, FallsBackThroughInfoPlistToClient) {
    const BrandConfiguration brand{u"Fenwold"_s, {QUrl(u"https://a.example"_s)}};
    const auto info = [](std::initializer_list<std::pair<QString, QVariant>> values) {
        QVariantMap map;
        for (const auto& [key, value] : values) map.insert(key, value);
        return platform::AppInfo(map);
    };
    struct Case {
        const char* name;
        std::optional<BrandConfiguration> configuration;
        platform::AppInfo info;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"configuration first", brand, info({{u"CFBundleDisplayName"_s, u"Shown"_s}}), u"Fenwold"_s},
        {"display name", std::nullopt, info({{u"CFBundleDisplayName"_s, u"Shown"_s}, {u"CFBundleName"_s, u"B"_s}}),
         u"Shown"_s},
        {"bundle name", std::nullopt, info({{u"CFBundleName"_s, u"Bundle"_s}}), u"Bundle"_s},
        {"display name not text", std::nullopt, info({{u"CFBundleDisplayName"_s, 3}, {u"CFBundleName"_s, u"B"_s}}),
         u"B"_s},
        {"blank display name", std::nullopt, info({{u"CFBundleDisplayName"_s, u"  "_s}, {u"CFBundleName"_s, u"B"_s}}),
         u"B"_s},
        {"blank names", std::nullopt, info({{u"CFBundleDisplayName"_s, u""_s}, {u"CFBundleName"_s, u" "_s}}),
         u"Client"_s},
        {"nothing", std::nullopt, platform::AppInfo{}, u"Client"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BrandConfiguration::name(c.configuration, c.info), c.expected);
    }
}

TEST(BrandConfigurationCurrent, TheBuildsApplicationDirectoryGivesTheDevelopmentBrand) {
    platform::ApplicationDirectory::use(testing::buildApplicationDirectory());
    const auto& current = BrandConfiguration::current();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->displayName, u"Fenwold"_s);
    ASSERT_EQ(current->ossURLs.size(), 1);
    EXPECT_EQ(current->ossURLs.front().scheme(), u"https"_s);
    EXPECT_TRUE(current->ossURLs.front().host().endsWith(u".invalid"_s));
    EXPECT_EQ(BrandConfiguration::name(), u"Fenwold"_s);
    // Loaded once: another directory later changes nothing in this process.
    platform::ApplicationDirectory::use(std::nullopt);
    EXPECT_EQ(&BrandConfiguration::current(), &current);
    EXPECT_TRUE(BrandConfiguration::current().has_value());
}

}  // namespace
}  // namespace tessiv
