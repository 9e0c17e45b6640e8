/*
 * Switches the active services' proxies to a local port and back, with a journal on disk as the
 * record of what to put back. The public coroutines hand their work to a single worker thread,
 * where enabling takes the ownership lock, checks the network, stages the new values, writes the
 * journal and then commits. Restoring runs the other way: it returns the saved values, deletes the
 * journal and then gives up the lock. m_lock and m_liveJournal stay set between the two, and a
 * failed restore keeps both the lock and the journal so that it can be tried again.
 */
#include "systemproxy/SystemProxy.h"

#include "files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {

using platform::NetPrefs;
using platform::NetState;

const QString SystemProxy::kJournalFile = QStringLiteral("system-proxy.plist");
const QString SystemProxy::kLockFile = QStringLiteral("system-proxy.lock");

namespace {

// Creates a directory and its missing parents, each new one with 0700; an
// existing one keeps its permissions.
bool makePrivateDirectories(const QString& path) {
    // An absolute, cleaned path lets the loop build it one part at a time: /a/b tries /a, then
    // /a/b.
    const auto absolute = QDir::cleanPath(QDir(path).absolutePath());
    QString prefix;
    for (const auto& part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        prefix += u'/' + part;
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    // mkdir reports EEXIST for a plain file too, so the finished path is checked to be a
    // directory. stat follows links, so a link to a directory passes.
    return ::stat(QFile::encodeName(absolute).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An absent value and one of another type both become an empty map. A service without proxy
// settings can therefore still be enabled, and its snapshot records the keys as absent.
QVariantMap dictionaryOf(const std::optional<QVariant>& value) {
    if (value && value->typeId() == QMetaType::QVariantMap) return value->toMap();
    return {};
}

}  // namespace

SystemProxy::SystemProxy(Mode mode, QString directory, std::shared_ptr<platform::NetConfig> config,
                         std::shared_ptr<platform::Authorizer> authorizer, QString displayName)
    : m_queue(std::make_unique<QThreadPool>()),
      m_directory(std::move(directory)),
      m_runsAsHelper(mode == Mode::Helper),
      m_config(std::move(config)),
      m_authorizer(std::move(authorizer)),
      m_displayName(std::move(displayName)) {
    m_queue->setObjectName(QStringLiteral("tessiv.system-proxy"));
    // One thread turns the pool into a queue. The worker methods rely on this to use m_lock,
    // m_authorized and m_liveJournal without a mutex.
    m_queue->setMaxThreadCount(1);
    // A negative timeout keeps the idle thread from expiring between operations.
    m_queue->setExpiryTimeout(-1);
}

SystemProxy::~SystemProxy() {
    // Queued bodies use this object, so they have to finish before the lock and the authorization
    // go. The settings and the journal are left as they are, which lets a later instance restore
    // them.
    m_queue->waitForDone();
    m_lock.close();
    if (m_authorized && m_authorizer) m_authorizer->release();
}

QString SystemProxy::inProcessDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/tessiv");
}

// Runs body on the worker and resumes the coroutine with its result. A SystemProxyError crosses
// the threads as a plain value in Outcome and is thrown again after the await, so the awaiting
// caller catches the same type that body threw. Bodies without a result return true, since Outcome
// needs a value to hold.
template <typename T, typename Body>
QCoro::Task<T> SystemProxy::perform(Body body) {
    struct Outcome {
        std::optional<T> value;
        std::optional<SystemProxyError> error;
    };
    auto future = QtConcurrent::run(m_queue.get(), [body = std::move(body)]() -> Outcome {
        try {
            return {body(), std::nullopt};
        } catch (const SystemProxyError& error) {
            return {std::nullopt, error};
        }
    });
    Outcome outcome = co_await future;
    if (outcome.error) throw *outcome.error;
    co_return std::move(*outcome.value);
}

QCoro::Task<void> SystemProxy::enable(qint64 port, bool enableSOCKS) {
    co_await perform<bool>([this, port, enableSOCKS] {
        enableLocked(port, enableSOCKS);
        return true;
    });
}

QCoro::Task<bool> SystemProxy::isAppliedToActiveServices() {
    co_return co_await perform<bool>([this] { return isAppliedLocked(); });
}

QCoro::Task<void> SystemProxy::restore() {
    co_await perform<bool>([this] {
        restoreBody();
        return true;
    });
}

QCoro::Task<void> SystemProxy::recoverIfNeeded() {
    co_await restore();
}

// --- enable -----------------------------------------------------------------

void SystemProxy::enableLocked(qint64 port, bool enableSOCKS) {
    // Checked before the lock is taken, so a bad port such as 0 or 65536 leaves the disk and the
    // network settings alone.
    if (port < 1 || port > 65535) throw SystemProxyError(SystemProxyError::Kind::invalidPort);
    // Only a lock this call took is released on failure: a lock held before
    // guards a journal that still has to be restored.
    const bool heldBefore = m_lock.isOpen();
    acquireOwnership();
    auto releaseIfTaken = [&] {
        if (!heldBefore) releaseOwnership();
    };
    // A journal in memory or on disk means that earlier settings are still waiting to be put back.
    // Enabling on top of it would save the proxy's own values as the previous ones and lose the
    // real ones.
    if (m_liveJournal || journalPresent()) {
        releaseIfTaken();
        throw SystemProxyError(SystemProxyError::Kind::recoveryRequired);
    }
    Journal draft{port, proxyKinds(enableSOCKS), {}};

    QStringList active;
    std::unique_ptr<NetPrefs> prefs;
    try {
        // This first look at the network comes before openLockedSession, so that having no active
        // service or an automatic proxy fails without a request for authorization.
        const auto state = m_config->openState();
        if (!state) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
        active = activeServiceIDs(*state);
        if (const auto effective = state->effectiveProxies();
            effective && ProxyConfiguration::hasAutomaticProxy(*effective)) {
            throw SystemProxyError::automaticProxyActive(std::nullopt);
        }
        prefs = openLockedSession();
    } catch (const SystemProxyError&) {
        releaseIfTaken();
        throw;
    }

    // applyChange sets this once the journal is stored. The handler below reads it to choose
    // between simply giving up the lock and rolling back.
    bool journalWritten = false;
    try {
        applyChange(*prefs, active, draft, journalWritten);
        prefs->unlock();
    } catch (const SystemProxyError& applyError) {
        prefs->unlock();
        // restoreLocked opens and locks a session of its own, so this one is unlocked and
        // destroyed first.
        prefs.reset();
        if (!journalWritten) {
            // Nothing was committed: the staged changes die with the session.
            releaseIfTaken();
            throw;
        }
        try {
            // On success this also deletes the journal and releases the lock, and the caller then
            // sees the original apply error. On failure both stay, and the error thrown carries
            // the text of the two failures.
            restoreLocked();
        } catch (const SystemProxyError& rollbackError) {
            throw SystemProxyError::rollbackFailed(applyError.text(), rollbackError.text());
        }
        throw;
    }
}

void SystemProxy::applyChange(NetPrefs& prefs, const QStringList& active, const Journal& draft, bool& journalWritten) {
    const auto services = prefs.services();
    if (!services) throw SystemProxyError(SystemProxyError::Kind::noActiveService);
    QList<platform::NetService> found;
    for (const auto& service : *services) {
        if (service.enabled && !service.id.isEmpty() && active.contains(service.id)) found.append(service);
    }
    // Every active service has to be found and enabled. With two active and one of them disabled,
    // 1 differs from 2 and the enable stops before anything is staged.
    if (found.size() != active.size()) throw SystemProxyError(SystemProxyError::Kind::noActiveService);

    // The network can change while authorization and the preferences lock are being obtained, so
    // its state is read again under the lock. The comparison works because activeServiceIDs
    // returns sorted lists.
    const auto state = m_config->openState();
    if (!state) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
    if (activeServiceIDs(*state) != active) throw SystemProxyError(SystemProxyError::Kind::noActiveService);
    if (const auto effective = state->effectiveProxies(); effective && ProxyConfiguration::hasAutomaticProxy(*effective)) {
        throw SystemProxyError::automaticProxyActive(std::nullopt);
    }

    auto journal = draft;
    const auto target = ProxyValues::target(journal.port);
    for (const auto& service : found) {
        const auto proxies = prefs.proxies(service.id);
        if (!proxies || !proxies->enabled) throw SystemProxyError::unavailableService(service.name);
        auto configuration = dictionaryOf(proxies->configuration);
        if (ProxyConfiguration::hasAutomaticProxy(configuration)) {
            throw SystemProxyError::automaticProxyActive(service.name);
        }
        ServiceSnapshot snapshot{service.id, {}};
        for (const auto kind : journal.kinds) {
            // The old values are saved before target overwrites them in the same map. Keys that
            // belong to no listed kind stay in the map and are staged unchanged.
            const auto saved = ProxyConfiguration::read(kind, configuration);
            if (!saved) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
            snapshot.values.emplace(kind, *saved);
            ProxyConfiguration::write(kind, target, configuration);
        }
        if (!prefs.stage(service.id, configuration)) {
            throw SystemProxyError::configFailure(SystemProxyError::kStageOperation, prefs.status());
        }
        // A store with keys of its own journals each key exactly as it was.
        snapshot.storeKeys = prefs.stagedKeys(service.id);
        journal.services.append(snapshot);
    }

    // The journal has to be on disk before the commit. A crash in between leaves a journal for
    // settings that were not changed yet, which restore can handle; the reverse order could leave
    // changed settings with no record of the old ones.
    writeJournal(journal);
    m_liveJournal = journal;
    journalWritten = true;
    // From here on a failure finds journalWritten set, so enableLocked rolls back through the
    // journal. That covers a commit that succeeded but could not be applied.
    if (!prefs.commit()) throw SystemProxyError::configFailure(SystemProxyError::kCommitOperation, prefs.status());
    if (!prefs.apply()) throw SystemProxyError::configFailure(SystemProxyError::kApplyOperation, prefs.status());
}

// Collects the primary services of IPv4 and IPv6 without duplicates. If both families use service
// A the result is [A]; if IPv4 uses B and IPv6 uses A it is [A, B]. An empty result is thrown as
// noActiveService, so callers can count on at least one entry.
QStringList SystemProxy::activeServiceIDs(NetState& state) const {
    QStringList ids;
    for (const auto family : {NetState::Family::IPv4, NetState::Family::IPv6}) {
        const auto id = state.primaryService(family);
        if (id && !ids.contains(*id)) ids.append(*id);
    }
    if (ids.isEmpty()) throw SystemProxyError(SystemProxyError::Kind::noActiveService);
    ids.sort();
    return ids;
}

// Returns preferences that are already locked; the caller unlocks them. The helper has to be root
// and skips the authorizer, while in-process mode gets its authorization before the preferences
// are opened.
std::unique_ptr<NetPrefs> SystemProxy::openLockedSession() {
    if (m_runsAsHelper) {
        if (::geteuid() != 0) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
    } else {
        networkAuthorization();
    }
    auto opened = m_config->openPrefs();
    if (!opened.prefs) throw SystemProxyError::configFailure(SystemProxyError::kOpenOperation, opened.status);
    if (!opened.prefs->lock()) {
        throw SystemProxyError::configFailure(SystemProxyError::kLockOperation, opened.prefs->status());
    }
    return std::move(opened.prefs);
}

void SystemProxy::networkAuthorization() {
    if (!m_authorizer) throw SystemProxyError::authorization(0);
    if (m_authorized) {
        // An authorization obtained earlier is asked for its rights again before each use. If that
        // fails, the reference is released and m_authorized cleared, so the next attempt starts
        // over with create().
        const auto grant = m_authorizer->copyRights();
        if (grant.status != 0) {
            m_authorized = false;
            m_authorizer->release();
            throw SystemProxyError::authorization(grant.status);
        }
        return;
    }
    const auto grant = m_authorizer->create();
    if (grant.status != 0) {
        // A failed create() can still hand over a reference. It is released here because
        // m_authorized stays false and the destructor would skip it.
        if (grant.hasReference) m_authorizer->release();
        throw SystemProxyError::authorization(grant.status);
    }
    if (!grant.hasReference) throw SystemProxyError::authorization(0);
    m_authorized = true;
}

// --- applied query ----------------------------------------------------------

bool SystemProxy::isAppliedLocked() {
    // Only the journal in memory counts. In a new process it is empty until an enable succeeds in
    // storing one, so the answer is false even when a journal file exists.
    if (!m_lock.isOpen() || !m_liveJournal) return false;
    const auto& journal = *m_liveJournal;
    const auto target = ProxyValues::target(journal.port);
    auto kindsMatch = [&](const QVariantMap& configuration) {
        if (ProxyConfiguration::hasAutomaticProxy(configuration)) return false;
        for (const auto kind : journal.kinds) {
            const auto values = ProxyConfiguration::read(kind, configuration);
            if (!values || *values != target) return false;
        }
        return true;
    };
    try {
        const auto state = m_config->openState();
        if (!state) return false;
        const auto effective = state->effectiveProxies();
        if (!effective) return false;
        const auto active = activeServiceIDs(*state);
        const auto opened = m_config->openPrefs();
        if (!opened.prefs) return false;
        // After a switch to another network the active service may be one that the enable did not
        // touch, and then the proxy no longer covers the traffic.
        for (const auto& id : active) {
            const bool journaled = std::any_of(journal.services.begin(), journal.services.end(),
                                               [&](const ServiceSnapshot& s) { return s.id == id; });
            if (!journaled) return false;
        }
        // The effective settings and the stored settings of each active service are compared
        // separately, since either can differ from the target while the other matches.
        if (!kindsMatch(*effective)) return false;
        const auto services = opened.prefs->services();
        if (!services) return false;
        for (const auto& id : active) {
            const auto service = std::find_if(services->begin(), services->end(),
                                              [&](const platform::NetService& s) { return s.id == id; });
            if (service == services->end() || !service->enabled) return false;
            const auto proxies = opened.prefs->proxies(id);
            if (!proxies || !proxies->enabled || !proxies->configuration ||
                proxies->configuration->typeId() != QMetaType::QVariantMap) {
                return false;
            }
            if (!kindsMatch(proxies->configuration->toMap())) return false;
        }
        return true;
    } catch (const SystemProxyError&) {
        // activeServiceIDs throws when no service is active; for this query that is simply false.
        return false;
    }
}

// --- restore ----------------------------------------------------------------

void SystemProxy::restoreBody() {
    // Nothing held and nothing left: no directory, no lock file, no prompt.
    // A journal write that a crash cut short leaves only its temporary file,
    // which is cleared under the lock.
    if (!m_lock.isOpen() && !journalPresent() &&
        !platform::AtomicFile::hasStaleTemporaries(m_directory, kJournalFile)) {
        return;
    }
    acquireOwnership();
    restoreLocked();
}

void SystemProxy::restoreLocked() {
    // The copy in memory is preferred, and the file is read when this instance has not enabled
    // anything itself. An unreadable or invalid file throws instead of passing for an absent one,
    // so it is not mistaken for a finished restore.
    const auto journal = m_liveJournal ? m_liveJournal : readJournal();
    if (!journal) {
        releaseOwnership();
        return;
    }
    auto prefs = openLockedSession();
    try {
        const auto target = ProxyValues::target(journal->port);
        bool changed = false;
        for (const auto& snapshot : journal->services) {
            const auto proxies = prefs->proxies(snapshot.id);
            // A service that is gone has nothing to put back and must not block the restore of the
            // others.
            if (!proxies) continue;
            if (snapshot.storeKeys) {
                // Every key that still holds what the enable wrote goes back,
                // whatever the others hold; a key changed since stays.
                bool staged = false;
                if (!prefs->stageReturn(snapshot.id, *snapshot.storeKeys, staged)) {
                    throw SystemProxyError::configFailure(SystemProxyError::kRestoreOperation, prefs->status());
                }
                changed = changed || staged;
                continue;
            }
            if (!proxies->configuration || proxies->configuration->typeId() != QMetaType::QVariantMap) continue;
            const auto restored = snapshot.restoring(proxies->configuration->toMap(), target);
            if (!restored) continue;
            // When removing the written keys leaves the map empty, nothing is staged in its place
            // instead of an empty map.
            const auto staged = restored->isEmpty() ? std::nullopt : restored;
            if (!prefs->stage(snapshot.id, staged)) {
                throw SystemProxyError::configFailure(SystemProxyError::kRestoreOperation, prefs->status());
            }
            changed = true;
        }
        if (changed && !prefs->commit()) {
            throw SystemProxyError::configFailure(SystemProxyError::kCommitOperation, prefs->status());
        }
        // Runs even when nothing was staged. If an earlier attempt committed but failed to apply,
        // the retry finds the values already restored and still has to apply them.
        if (!prefs->apply()) throw SystemProxyError::configFailure(SystemProxyError::kApplyOperation, prefs->status());
        // The journal goes only when nothing of the enable is left.
        for (const auto& snapshot : journal->services) {
            if (!snapshot.storeKeys || !prefs->proxies(snapshot.id)) continue;
            // No answer counts as still holding a written value, so in doubt the journal is kept
            // and the restore can be repeated.
            if (prefs->holdsWritten(snapshot.id, *snapshot.storeKeys).value_or(true)) {
                throw SystemProxyError::configFailure(SystemProxyError::kCommitOperation, EIO);
            }
        }
    } catch (const SystemProxyError&) {
        prefs->unlock();
        throw;
    }
    prefs->unlock();
    // The file is deleted while the lock is still held. Otherwise another process could take the
    // lock and find a journal that is already dealt with.
    if (journalPresent() && ::unlink(QFile::encodeName(journalPath()).constData()) != 0) {
        throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    }
    m_liveJournal.reset();
    releaseOwnership();
}

// --- lock and journal -------------------------------------------------------

void SystemProxy::acquireOwnership() {
    // The lock may still be held from an earlier enable or a failed restore, and then it is kept
    // as it is.
    if (m_lock.isOpen()) return;
    if (!makePrivateDirectories(m_directory)) throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    int status = 0;
    if (!m_lock.tryLock(m_directory + u'/' + kLockFile, status)) {
        // EWOULDBLOCK means that someone else holds the lock, which gets its own message; other
        // failures concern the file itself.
        if (status == EWOULDBLOCK) throw SystemProxyError::alreadyInUse(m_displayName);
        throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    }
    // A journal write cut short by a crash leaves its temporary file behind;
    // only a holder of the lock writes the journal, so none is in use now.
    platform::AtomicFile::removeStaleTemporaries(m_directory, kJournalFile);
}

void SystemProxy::releaseOwnership() {
    m_lock.close();
}

QString SystemProxy::journalPath() const {
    return m_directory + u'/' + kJournalFile;
}

bool SystemProxy::journalPresent() const {
    struct stat info {};
    const auto path = QFile::encodeName(journalPath());
    // An error other than ENOENT counts as present. If the path cannot be examined, enabling is
    // refused, since it might overwrite a journal that is still needed.
    if (::lstat(path.constData(), &info) != 0) return errno != ENOENT;
    // A symbolic link that points nowhere counts as no journal.
    if (S_ISLNK(info.st_mode)) return ::stat(path.constData(), &info) == 0 || errno != ENOENT;
    return true;
}

void SystemProxy::writeJournal(const Journal& journal) {
    if (!journal.isValid()) throw SystemProxyError(SystemProxyError::Kind::configurationUnavailable);
    const auto bytes = journal.encode();
    // The limit is the same one readJournal applies, so a journal too large to be read back is
    // refused before any setting is committed.
    if (!bytes || bytes->size() > Journal::kMaximumSize) {
        throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    }
    int status = 0;
    if (!platform::AtomicFile::replace(m_directory, kJournalFile, *bytes, status)) {
        throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    }
}

std::optional<Journal> SystemProxy::readJournal() const {
    if (!journalPresent()) return std::nullopt;
    // A link, anything but a regular file, or a file past the limit is refused by the read.
    int status = 0;
    const auto bytes = platform::AtomicFile::read(journalPath(), Journal::kMaximumSize, status);
    if (!bytes) throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    const auto journal = Journal::decode(*bytes);
    if (!journal || !journal->isValid()) throw SystemProxyError(SystemProxyError::Kind::journalUnavailable);
    return journal;
}

}  // namespace tessiv
