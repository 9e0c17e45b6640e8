/*
 * Drives SystemProxy against a file-backed network configuration and checks what enable and
 * restore leave behind: the stored settings, the journal, the lock and the order of configuration
 * calls. A ProxyStore gives a test its own temporary directories, and the instances it makes share
 * them, so a second instance can probe whether the first still holds the lock. Faults are injected
 * through store.config and grants through store.authorizer. Reading the call log with takeLog also
 * empties it, so later expectations see just the calls made since.
 */
#include "SystemProxyTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using tessiv::SystemProxy;
using tessiv::SystemProxyError;
using tessiv::testing::errorOf;
using tessiv::testing::ProxyStore;
using tessiv::testing::run;
using Kind = tessiv::SystemProxyError::Kind;

namespace {

// Builds the configuration that enabling on this port should leave in a service. Without SOCKS its
// three keys are absent, not set to zero, which matters because the tests compare whole objects.
QJsonObject targetProxies(int port, bool socks = true) {
    QJsonObject object{{"HTTPEnable", 1},  {"HTTPProxy", "127.0.0.1"},  {"HTTPPort", port},
                       {"HTTPSEnable", 1}, {"HTTPSProxy", "127.0.0.1"}, {"HTTPSPort", port}};
    if (socks) {
        object.insert("SOCKSEnable", 1);
        object.insert("SOCKSProxy", "127.0.0.1");
        object.insert("SOCKSPort", port);
    }
    return object;
}

// Works on a copy of object; on a duplicate key the value from more wins.
QJsonObject withKeys(QJsonObject object, const QJsonObject& more) {
    for (auto it = more.begin(); it != more.end(); ++it) object.insert(it.key(), it.value());
    return object;
}

// Uses lstat so that a symbolic link counts as existing even when its target is missing; a check
// that follows links would report a dangling one as absent.
bool exists(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

TEST(SystemProxy, EnableJournalsStagesCommitsAndAppliesThenRestorePutsEverythingBack) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    EXPECT_FALSE(errorOf(proxy->enable(7890, true)));
    // The default store names wifi as primary for both IPv4 and IPv6, yet it is staged once. The
    // journal write is not part of this log, so the file itself is checked further down.
    EXPECT_EQ(store.config->takeLog(), (QStringList{"open", "lock", "stage wifi", "commit", "apply", "unlock"}));
    EXPECT_EQ(*store.configuration("wifi"), withKeys(targetProxies(7890), {{"ExceptionsList", QJsonArray{"*.local"}}}));
    EXPECT_EQ(store.effectiveProxies().value("SOCKSPort").toInt(), 7890);
    QFile journal(store.journalPath());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // These eight bytes are the header of a binary property list.
    EXPECT_TRUE(journal.readAll().startsWith("bplist00"));
    EXPECT_TRUE(run(proxy->isAppliedToActiveServices()));
    // The query reads without locking or staging.
    EXPECT_EQ(store.config->takeLog(), QStringList{"open"});

    EXPECT_FALSE(errorOf(proxy->restore()));
    EXPECT_EQ(store.config->takeLog(), (QStringList{"open", "lock", "stage wifi", "commit", "apply", "unlock"}));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
    EXPECT_FALSE(exists(store.journalPath()));
    EXPECT_FALSE(run(proxy->isAppliedToActiveServices()));
    // The lock is free again: another instance can take it.
    auto other = store.makeProxy();
    EXPECT_FALSE(errorOf(other->enable(7891, true)));
}

TEST(SystemProxy, PortsOutsideTheRangeAreRefusedBeforeAnythingIsTouched) {
    // 65536 is one past the largest 16-bit port and would wrap to 0 if narrowed before the check.
    // The second loop confirms that both ends of the range, 1 and 65535, are accepted.
    for (const qint64 port : {qint64(0), qint64(-1), qint64(65536), std::numeric_limits<qint64>::max()}) {
        SCOPED_TRACE(port);
        ProxyStore store;
        auto proxy = store.makeProxy();
        const auto error = errorOf(proxy->enable(port, true));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::invalidPort);
        EXPECT_EQ(error->text(), QStringLiteral("代理端口无效。请在设置中填写 1–65535 之间的整数后重试。"));
        // The port is checked before the state directory is created, so a refused call leaves no
        // trace on disk.
        EXPECT_FALSE(exists(store.stateDirectory()));
    }
    for (const qint64 port : {qint64(1), qint64(65535)}) {
        ProxyStore store;
        EXPECT_FALSE(errorOf(store.makeProxy()->enable(port, false)));
    }
}

TEST(SystemProxy, StateDirectoryAndLockFileArePrivate) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store.stateDirectory()).constData(), &info), 0);
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type, so the
    // comparison is exact: 0700 for the directory, 0600 for the files in it.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(store.stateDirectory() + "/system-proxy.lock").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Holding the lock writes nothing into its file.
    EXPECT_EQ(info.st_size, 0);
    ASSERT_EQ(::stat(QFile::encodeName(store.journalPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SystemProxy, TwoInstancesOnOneDirectoryExcludeEachOther) {
    ProxyStore store;
    auto first = store.makeProxy();
    auto second = store.makeProxy();
    ASSERT_FALSE(errorOf(first->enable(7890, true)));
    // Empties the log of the first enable, so that the isEmpty check below speaks for the second
    // instance alone.
    store.config->takeLog();
    for (auto* task : {"enable", "restore"}) {
        SCOPED_TRACE(task);
        const auto error = QString(task) == "enable" ? errorOf(second->enable(7891, true)) : errorOf(second->restore());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::alreadyInUse);
        EXPECT_EQ(error->text(),
                  QStringLiteral("另一个 Fenwold 正在使用系统代理。请先在其中断开连接并退出，再重试。"));
    }
    // The refusal comes before a network session is opened, hence no calls at all, and the port of
    // the first instance stays in place.
    EXPECT_TRUE(store.config->takeLog().isEmpty());
    EXPECT_EQ(store.configuration("wifi")->value("HTTPPort").toInt(), 7890);
}

TEST(SystemProxy, SecondEnableNeedsARestoreFirstAndKeepsTheLock) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    // The same instance cannot enable twice, even with the same port, because a second journal
    // would record the proxy's own address as the user's setting. The refusal must not release the
    // lock, which the alreadyInUse of the other instance confirms.
    const auto error = errorOf(proxy->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::recoveryRequired);
    EXPECT_TRUE(run(proxy->isAppliedToActiveServices()));
    auto other = store.makeProxy();
    EXPECT_EQ(errorOf(other->restore())->kind(), Kind::alreadyInUse);
}

TEST(SystemProxy, LockHeldForAnUnrestoredJournalIsKeptThroughFailedEnables) {
    // A restore that fails after taking the lock leaves the journal pending;
    // later enables must neither release that lock nor journal 127.0.0.1 as
    // the user's settings.
    ProxyStore store;
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    // Apply comes after commit in a restore, so this one fails late, with the lock taken and the
    // journal still pending.
    store.config->failStep("apply", -1);
    ASSERT_EQ(errorOf(proxy->restore())->kind(), Kind::configFailure);
    ::unlink(QFile::encodeName(store.journalPath()).constData());
    // With the journal file gone, the refusal has to come from what the instance remembers, since
    // the directory alone would look as if nothing were pending.
    EXPECT_EQ(errorOf(proxy->enable(7891, true))->kind(), Kind::recoveryRequired);
    auto other = store.makeProxy();
    EXPECT_EQ(errorOf(other->enable(7891, true))->kind(), Kind::alreadyInUse);
    store.config->clearFaults();
    // The live journal still restores the user's settings.
    EXPECT_FALSE(errorOf(proxy->restore()));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
}

TEST(SystemProxy, CommitFailureAfterTheJournalIsRolledBack) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    // The commit fails with status 42, which should reach the caller through error->status(). The
    // journal is already written by then, so the failure calls for a rollback and not just an
    // early return. The log below shows it as a second session, opened after the first is
    // unlocked.
    store.config->failStep("commit", 1, 42);
    const auto error = errorOf(proxy->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::configFailure);
    EXPECT_EQ(error->operation(), QStringLiteral("保存系统代理"));
    EXPECT_EQ(error->status(), 42);
    // Nothing was committed, so the rollback only applies and drops the journal.
    EXPECT_EQ(store.config->takeLog(),
              (QStringList{"open", "lock", "stage wifi", "commit", "unlock", "open", "lock", "apply", "unlock"}));
    EXPECT_FALSE(exists(store.journalPath()));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
    // A fresh instance can enable only if the rollback released the lock.
    auto other = store.makeProxy();
    EXPECT_FALSE(errorOf(other->enable(7890, true)));
}

TEST(SystemProxy, FailedRollbackKeepsJournalAndLockUntilARestoreSucceeds) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    // With -1 the fault outlasts one call, so the apply of the enable and the apply of the
    // rollback both fail. The resulting rollbackFailed keeps the two causes apart in failureText
    // and rollbackText.
    store.config->failStep("apply", -1, 7);
    const auto error = errorOf(proxy->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::rollbackFailed);
    // The text of a configFailure does not depend on its operation or status, so empty arguments
    // are enough for the comparison.
    EXPECT_EQ(error->failureText(), SystemProxyError::configFailure("", 0).text());
    EXPECT_EQ(error->rollbackText(), SystemProxyError::configFailure("", 0).text());
    EXPECT_EQ(error->text(), QStringLiteral("暂时无法恢复连接前的代理设置。若首页显示「重试恢复」，请点击该按钮。"));
    // The kept journal lets a later restore bring the user's settings back, and the kept lock
    // stops other instances from enabling on top of them in the meantime.
    EXPECT_TRUE(exists(store.journalPath()));
    auto other = store.makeProxy();
    EXPECT_EQ(errorOf(other->restore())->kind(), Kind::alreadyInUse);

    store.config->clearFaults();
    EXPECT_FALSE(errorOf(proxy->restore()));
    EXPECT_FALSE(exists(store.journalPath()));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
}

TEST(SystemProxy, FailuresBeforeTheJournalCommitNothingAndReleaseTheLock) {
    struct Row {
        const char* label;
        std::function<void(ProxyStore&)> setUp;
        Kind kind;
        // Filled where the error should name a service. Effective proxies belong to no single
        // service, so that row leaves it empty.
        std::optional<QString> serviceName;
        // Filled for the configFailure rows alone, to tell which step failed.
        QString operation;
    };
    // Both address families point at wifi, as in the default store, so the automatic proxy is the
    // one thing that row changes.
    const QJsonObject bothWifi{{"IPv4", "wifi"}, {"IPv6", "wifi"}};
    // A primary service that is disabled or not listed counts as no active service, and one such
    // service fails the whole enable even when the other, wifi, is usable. HTTPEnable 2 is a whole
    // number but not a valid enable value for the journal, so it ends in configurationUnavailable
    // like the unreadable ports.
    const std::vector<Row> rows{
        {"no primary service", [](ProxyStore& s) { s.writeState({}); }, Kind::noActiveService, {}, {}},
        {"dynamic store unavailable", [](ProxyStore& s) { s.config->failStep("state"); },
         Kind::configurationUnavailable, {}, {}},
        {"primary service disabled",
         [](ProxyStore& s) { s.writeServices({ProxyStore::service("wifi", tessiv::testing::userProxies(), false)}); },
         Kind::noActiveService, {}, {}},
        {"primary service not in the set",
         [](ProxyStore& s) { s.writeState({{"IPv4", "wifi"}, {"IPv6", "eth"}}); }, Kind::noActiveService, {}, {}},
        {"proxies protocol disabled",
         [](ProxyStore& s) {
             // The service stays enabled here and just its proxies part is off, so the error can
             // name it.
             s.writeServices({ProxyStore::service("wifi", tessiv::testing::userProxies(), true, false)});
         },
         Kind::unavailableService, QStringLiteral("WIFI"), {}},
        {"effective proxies automatic",
         [&](ProxyStore& s) { s.writeState(bothWifi, {{"ProxyAutoConfigEnable", 1}}); },
         Kind::automaticProxyActive, {}, {}},
        {"service discovers its proxy",
         [](ProxyStore& s) { s.writeServices({ProxyStore::service("wifi", QJsonObject{{"ProxyAutoDiscoveryEnable", 1}})}); },
         Kind::automaticProxyActive, QStringLiteral("WIFI"), {}},
        {"fractional port",
         [](ProxyStore& s) { s.writeServices({ProxyStore::service("wifi", QJsonObject{{"HTTPPort", 8080.5}})}); },
         Kind::configurationUnavailable, {}, {}},
        {"text port",
         [](ProxyStore& s) { s.writeServices({ProxyStore::service("wifi", QJsonObject{{"HTTPSPort", "8080"}})}); },
         Kind::configurationUnavailable, {}, {}},
        {"enabled 2 makes the journal invalid",
         [](ProxyStore& s) { s.writeServices({ProxyStore::service("wifi", QJsonObject{{"HTTPEnable", 2}})}); },
         Kind::configurationUnavailable, {}, {}},
        {"session cannot be opened", [](ProxyStore& s) { s.config->failStep("open"); }, Kind::configFailure, {},
         QStringLiteral("打开网络设置")},
        {"session locked elsewhere", [](ProxyStore& s) { s.config->failStep("lock"); }, Kind::configFailure, {},
         QStringLiteral("锁定网络设置")},
        {"staging fails", [](ProxyStore& s) { s.config->failStep("stage"); }, Kind::configFailure, {},
         QStringLiteral("暂存代理设置")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ProxyStore store;
        row.setUp(store);
        // Taken after setUp, since several rows rewrite the services and the comparison below
        // needs their version.
        const auto before = store.configuration("wifi");
        auto proxy = store.makeProxy();
        const auto error = errorOf(proxy->enable(7890, true));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), row.kind);
        EXPECT_EQ(error->serviceName(), row.serviceName);
        EXPECT_EQ(error->operation(), row.operation);
        // A row may get as far as staging, so the log is searched for a commit and not expected to
        // be empty.
        EXPECT_FALSE(store.config->takeLog().contains("commit"));
        EXPECT_EQ(store.configuration("wifi"), before);
        EXPECT_FALSE(exists(store.journalPath()));
        store.config->clearFaults();
        auto other = store.makeProxy();
        // Probes the lock: the restore may succeed or fail for another reason, as long as the
        // reason is not alreadyInUse. On success there is no error, and value_or supplies an
        // unrelated kind to compare.
        EXPECT_NE(errorOf(other->restore()).value_or(SystemProxyError(Kind::invalidPort)).kind(), Kind::alreadyInUse);
    }
}

TEST(SystemProxy, PrefsLockHeldByAnotherSessionFailsTheEnable) {
    ProxyStore store;
    // Opens and locks a session directly, so that the lock step inside enable collides with it.
    auto held = store.config->openPrefs();
    ASSERT_TRUE(held.prefs && held.prefs->lock());
    const auto error = errorOf(store.makeProxy()->enable(7890, true));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->operation(), QStringLiteral("锁定网络设置"));
    // This status shows that a taken lock is reported at once and not waited for.
    EXPECT_EQ(error->status(), EWOULDBLOCK);
}

TEST(SystemProxy, TwoPrimaryServicesAreJournaledInSetOrder) {
    ProxyStore store;
    store.writeServices({ProxyStore::service("eth", std::nullopt), ProxyStore::service("wifi", tessiv::testing::userProxies())});
    // The state names wifi first while the services array lists eth first; the staging order in
    // the log follows the array.
    store.writeState({{"IPv4", "wifi"}, {"IPv6", "eth"}});
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, false)));
    EXPECT_EQ(store.config->takeLog(), (QStringList{"open", "lock", "stage eth", "stage wifi", "commit", "apply", "unlock"}));
    // eth began without a configuration, so it holds just the target keys, and no SOCKS keys
    // because enable was called with false.
    EXPECT_EQ(*store.configuration("eth"), targetProxies(7890, false));
    EXPECT_TRUE(run(proxy->isAppliedToActiveServices()));

    // A service without a configuration gets none back.
    ASSERT_FALSE(errorOf(proxy->restore()));
    EXPECT_FALSE(store.configuration("eth"));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
}

TEST(SystemProxy, RestoreLeavesWhatTheUserChangedAndSkipsVanishedServices) {
    ProxyStore store;
    store.writeServices({ProxyStore::service("eth", std::nullopt), ProxyStore::service("wifi", tessiv::testing::userProxies())});
    store.writeState({{"IPv4", "wifi"}, {"IPv6", "eth"}});
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    auto changed = targetProxies(7890);
    // Makes the HTTP entry differ from what enable wrote, as if the user had edited it while the
    // proxy was on.
    changed["HTTPProxy"] = "other.example";
    // Leaves eth out, so a service recorded in the journal has vanished by the time of the
    // restore.
    store.writeServices({ProxyStore::service("wifi", changed)});
    EXPECT_FALSE(run(proxy->isAppliedToActiveServices()));
    store.config->takeLog();

    ASSERT_FALSE(errorOf(proxy->restore()));
    EXPECT_EQ(store.config->takeLog(), (QStringList{"open", "lock", "stage wifi", "commit", "apply", "unlock"}));
    // HTTP no longer matches what enable wrote, so all three of its fields stay, port 7890
    // included. HTTPS and SOCKS still match and had no user values before, so their keys are
    // removed. ExceptionsList is missing because changed never had it: restore works per proxy
    // kind and does not put back the whole configuration.
    EXPECT_EQ(*store.configuration("wifi"),
              (QJsonObject{{"HTTPEnable", 1}, {"HTTPProxy", "other.example"}, {"HTTPPort", 7890}}));
    EXPECT_FALSE(exists(store.journalPath()));
}

TEST(SystemProxy, RestoreWithNothingChangedStillAppliesButDoesNotCommit) {
    ProxyStore store;
    auto proxy = store.makeProxy();
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    // Puts the user's settings back behind the instance's back, which leaves restore nothing to
    // stage or commit. Apply still runs.
    store.writeServices({ProxyStore::service("wifi", tessiv::testing::userProxies())});
    store.config->takeLog();
    ASSERT_FALSE(errorOf(proxy->restore()));
    EXPECT_EQ(store.config->takeLog(), (QStringList{"open", "lock", "apply", "unlock"}));
}

TEST(SystemProxy, JournalLeftByAnEndedInstanceIsRestoredByTheNext) {
    ProxyStore store;
    {
        // The inner scope destroys the first instance, which frees the lock but leaves its
        // settings and journal behind, as when a program ends without restoring.
        auto first = store.makeProxy();
        ASSERT_FALSE(errorOf(first->enable(7890, true)));
    }
    auto second = store.makeProxy();
    // The stored settings still point at the proxy, but this instance did not apply them, so the
    // answer is false.
    EXPECT_FALSE(run(second->isAppliedToActiveServices()));
    EXPECT_EQ(errorOf(second->enable(7890, true))->kind(), Kind::recoveryRequired);
    EXPECT_FALSE(errorOf(second->recoverIfNeeded()));
    EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
    EXPECT_FALSE(exists(store.journalPath()));
}

TEST(SystemProxy, RestoreWithNothingToDoCreatesNothingAndAsksNoAuthorization) {
    ProxyStore store;
    // InProcess is the mode that asks for authorization. With no journal, restore must return
    // before asking and before creating the state directory.
    auto proxy = store.makeProxy(SystemProxy::Mode::InProcess);
    EXPECT_FALSE(errorOf(proxy->restore()));
    EXPECT_FALSE(exists(store.stateDirectory()));
    EXPECT_EQ(store.authorizer->created, 0);
    EXPECT_TRUE(store.config->takeLog().isEmpty());
}

TEST(SystemProxy, TemporariesOfACutShortJournalWriteAreClearedUnderTheLock) {
    struct Row {
        const char* name;
        bool cleared;
    };
    // A name is cleared when it is the journal's name, a hexadecimal part and .tmp, and one digit
    // is enough. The others fail on letters outside a to f, on a trailing .keep and on a different
    // base name.
    const std::vector<Row> rows{
        {"system-proxy.plist.2cafa67e51b518ba.tmp", true},
        {"system-proxy.plist.f.tmp", true},
        {"system-proxy.plist.notours.tmp", false},
        {"system-proxy.plist.2cafa67e51b518ba.tmp.keep", false},
        {"other.plist.2cafa67e51b518ba.tmp", false},
    };
    ProxyStore store;
    ASSERT_TRUE(QDir().mkpath(store.stateDirectory()));
    for (const auto& row : rows) {
        QFile file(store.stateDirectory() + '/' + row.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A link in a temporary's name is not followed and stays.
    const auto link = store.stateDirectory() + "/system-proxy.plist.abc.tmp";
    // The part abc would qualify by name, so being a link is what keeps it. The target is the live
    // preferences file, whose loss would show at once.
    const auto pointee = store.netDirectory() + "/preferences.json";
    ASSERT_EQ(::symlink(QFile::encodeName(pointee).constData(), QFile::encodeName(link).constData()), 0);

    auto proxy = store.makeProxy();
    EXPECT_FALSE(errorOf(proxy->restore()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exists(store.stateDirectory() + '/' + row.name), !row.cleared);
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(exists(pointee));
    // Nothing was restored, so the settings were not touched.
    EXPECT_FALSE(store.config->takeLog().contains("commit"));
}

TEST(SystemProxy, BadJournalFilesAreRefusedAndLeftInPlace) {
    struct Row {
        const char* label;
        // Returns void because the fatal ASSERT macros require it. Such a failure leaves just the
        // lambda, not the whole test.
        std::function<void(const QString& path)> make;
    };
    const std::vector<Row> rows{
        {"65537 bytes",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // 8 + 65529 = 65537 bytes, one past 64 KiB.
             f.write(QByteArray("bplist00") + QByteArray(65529, '\0'));
         }},
        {"garbage",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("bplist00 but nothing else");
         }},
        {"symbolic link to a file",
         [](const QString& path) {
             // The target exists, unlike in the dangling link test below, so the link is refused
             // and does not count as a missing journal.
             QFile f(path + ".real");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_EQ(::symlink(QFile::encodeName(path + ".real").constData(), QFile::encodeName(path).constData()), 0);
         }},
        {"a directory", [](const QString& path) { ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ProxyStore store;
        ASSERT_EQ(::mkdir(QFile::encodeName(store.stateDirectory()).constData(), 0700), 0);
        row.make(store.journalPath());
        auto proxy = store.makeProxy();
        const auto error = errorOf(proxy->restore());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::journalUnavailable);
        EXPECT_TRUE(exists(store.journalPath()));
        // Enable refuses too: writing a new journal over the unreadable one would destroy what may
        // be the record of the user's settings.
        EXPECT_EQ(errorOf(proxy->enable(7890, true))->kind(), Kind::recoveryRequired);
        EXPECT_FALSE(store.config->takeLog().contains("open"));
        EXPECT_EQ(*store.configuration("wifi"), tessiv::testing::userProxies());
    }
}

TEST(SystemProxy, DanglingJournalLinkCountsAsNoJournal) {
    ProxyStore store;
    ASSERT_EQ(::mkdir(QFile::encodeName(store.stateDirectory()).constData(), 0700), 0);
    // The target is missing, so there is no journal to read and restore succeeds with nothing to
    // do.
    ASSERT_EQ(::symlink("/nonexistent/journal", QFile::encodeName(store.journalPath()).constData()), 0);
    auto proxy = store.makeProxy();
    EXPECT_FALSE(errorOf(proxy->restore()));
    EXPECT_FALSE(errorOf(proxy->enable(7890, true)));
    // The journal write replaced the link with a regular file.
    EXPECT_FALSE(QFileInfo(store.journalPath()).isSymLink());
}

TEST(SystemProxy, LockFileThatIsASymbolicLinkIsRefused) {
    ProxyStore store;
    ASSERT_EQ(::mkdir(QFile::encodeName(store.stateDirectory()).constData(), 0700), 0);
    const auto victim = store.stateDirectory() + "/victim";
    // The target is missing on purpose: an open that followed the link and created the file would
    // bring victim into being, which the last check rules out.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(),
                        QFile::encodeName(store.stateDirectory() + "/system-proxy.lock").constData()),
              0);
    EXPECT_EQ(errorOf(store.makeProxy()->enable(7890, true))->kind(), Kind::journalUnavailable);
    EXPECT_FALSE(exists(victim));
}

TEST(SystemProxy, InProcessModeAsksForTheNetworkRight) {
    struct Row {
        const char* label;
        tessiv::platform::Authorizer::Grant grant;
        std::optional<QString> text;
    };
    // Status 0 alone is not enough: without a reference the grant counts as refused, although the
    // error still carries 0. A cancellation has its own text, while the other two failures share
    // one.
    const std::vector<Row> rows{
        {"granted", {0, true}, std::nullopt},
        {"cancelled", {-60006, true}, QStringLiteral("已取消授权。请重试刚才的操作，并按 Linux 提示批准。")},
        {"refused", {-60005, true}, QStringLiteral("Linux 未允许更改代理设置。请重试，并按提示使用管理员权限批准。")},
        {"success without reference", {0, false},
         QStringLiteral("Linux 未允许更改代理设置。请重试，并按提示使用管理员权限批准。")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ProxyStore store;
        store.authorizer->grant = row.grant;
        auto proxy = store.makeProxy(SystemProxy::Mode::InProcess);
        const auto error = errorOf(proxy->enable(7890, true));
        EXPECT_EQ(error ? std::optional(error->text()) : std::nullopt, row.text);
        // One request per enable, with no second attempt after a refusal.
        EXPECT_EQ(store.authorizer->created, 1);
        if (error) {
            EXPECT_EQ(error->kind(), Kind::authorization);
            EXPECT_EQ(error->status(), row.grant.status);
            EXPECT_FALSE(exists(store.journalPath()));
        }
    }
}

TEST(SystemProxy, AuthorizationIsReusedAndDroppedWhenRefused) {
    ProxyStore store;
    auto proxy = store.makeProxy(SystemProxy::Mode::InProcess);
    ASSERT_FALSE(errorOf(proxy->enable(7890, true)));
    // The enable left a reference to reuse, so the restore asks again on that one, counted in
    // copied, and the refusal then releases it.
    store.authorizer->grant = {-60006, true};
    const auto error = errorOf(proxy->restore());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::authorization);
    EXPECT_EQ(store.authorizer->copied, 1);
    EXPECT_EQ(store.authorizer->released, 1);
    // A refused restore keeps the journal, so it can be repeated.
    EXPECT_TRUE(exists(store.journalPath()));
    store.authorizer->grant = {0, true};
    EXPECT_FALSE(errorOf(proxy->restore()));
    // The dropped reference forces a second creation; had it been kept after the refusal, the
    // count would still be 1.
    EXPECT_EQ(store.authorizer->created, 2);
}

TEST(SystemProxyError, TextsAreFixed) {
    struct Row {
        SystemProxyError error;
        QString text;
    };
    const QString unreadable = QStringLiteral("无法读取当前网络的代理设置。请重新连接网络后重试。");
    const QString automatic = QStringLiteral("当前网络已启用自动代理。请在 Linux 网络设置中关闭自动代理，再重试。");
    // Different kinds may share a text, as an unavailable service and an unreadable configuration
    // do, and the service name passed in does not appear in it.
    const std::vector<Row> rows{
        {SystemProxyError::unavailableService(QStringLiteral("Wi-Fi")), unreadable},
        {SystemProxyError(Kind::configurationUnavailable), unreadable},
        {SystemProxyError::automaticProxyActive(std::nullopt), automatic},
        {SystemProxyError::automaticProxyActive(QStringLiteral("Wi-Fi")), automatic},
        {SystemProxyError::authorization(0), QStringLiteral("Linux 未允许更改代理设置。请重试，并按提示使用管理员权限批准。")},
        {SystemProxyError::configFailure(SystemProxyError::kApplyOperation, -1),
         QStringLiteral("无法更改 Linux 的代理设置。请关闭正在编辑网络设置的窗口后重试。")},
        {SystemProxyError(Kind::noActiveService), QStringLiteral("找不到当前使用的网络服务。请连接 Wi-Fi 或以太网后重试。")},
        {SystemProxyError(Kind::journalUnavailable),
         QStringLiteral("无法保存或恢复连接前的代理设置。请重试刚才的操作。仍失败时，请联系客服。")},
        {SystemProxyError(Kind::recoveryRequired), QStringLiteral("上次连接前的代理设置尚未恢复。请在首页按提示恢复后再连接。")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(row.error.text(), row.text);
        // what() carries the UTF-8 bytes of the same text, so a log of the exception agrees with
        // what text() returns.
        EXPECT_STREQ(row.error.what(), row.text.toUtf8().constData());
    }
    // 0x2013 is the en dash in the port range 1–65535, so a plain hyphen in its place would fail
    // here.
    EXPECT_TRUE(SystemProxyError(Kind::invalidPort).text().contains(QChar(0x2013)));
}
