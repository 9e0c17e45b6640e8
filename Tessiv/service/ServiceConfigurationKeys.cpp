/*
 * Gets the service keys into and out of their two homes, the user's keyring and a sealed file
 * shipped with the application. The import reads key files under strict limits, validates their
 * text and saves a property list, which load() later fetches and checks again. The sealed path
 * wraps the same property list in encryption tied to the bundle identifier, and bundled() keeps
 * the opened result for the whole process. Both homes depend on the bundle identifier, so without
 * one neither yields keys.
 */
#include "service/ServiceConfigurationKeys.h"

#include "appdir/AppInfo.h"
#include "appdir/ApplicationDirectory.h"
#include "plist/PropertyList.h"
#include "service/ConfigurationCrypto.h"
#include "service/KeychainItems.h"
#include "service/RemoteConfigurationError.h"
#include "service/ServiceKeyText.h"

#include "TessivDeployment.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QVariantMap>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessiv {
namespace {

const QString kMasterKeyName = QStringLiteral("masterKey");
const QString kSiteKeyName = QStringLiteral("gatewaySiteKey");

// One error for all refusals, so a caller cannot tell which check failed. Being noreturn, it also
// lets code after a check rely on that check.
[[noreturn]] void refuse() { throw RemoteConfigurationError(RemoteConfigurationError::Kind::invalidKey); }

// Closes the descriptor on every way out; a failing close changes nothing.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same number twice, and by then it may belong to another open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::optional<QString> bundleIdentifier() {
    auto identifier = platform::AppInfo::main().string(QStringLiteral("CFBundleIdentifier"));
    // An empty identifier counts as none, since it would give a keyring service name shared by
    // every application lacking one.
    if (!identifier || identifier->isEmpty()) return std::nullopt;
    return identifier;
}

QByteArray sealedKeysKey() { return QByteArray::fromHex(deployment::kSealedKeysKeyHex); }

// Authenticated along with the ciphertext but not stored in it: a file sealed for one bundle
// identifier does not open under another.
QByteArray sealedKeysAad(const QString& bundle) {
    return QByteArray(deployment::kSealedKeysLabel) + bundle.toUtf8();
}

}  // namespace

QString ServiceConfigurationKeys::resolvedPath(const QString& path) {
    const QString absolute = QDir::current().absoluteFilePath(path);
    const QByteArray native = QFile::encodeName(absolute);
    // realpath takes a C string and would stop at the NUL, resolving a different, shorter path.
    if (native.contains('\0')) return absolute;
    char resolved[PATH_MAX];
    // Fails for a path that does not exist, among other reasons; the buffer must hold PATH_MAX
    // bytes.
    if (::realpath(native.constData(), resolved) == nullptr) return absolute;
    return QFile::decodeName(resolved);
}

std::optional<QString> ServiceConfigurationKeys::utf8Text(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() means something only
    // after this line. With auto, nothing would have been decoded yet.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray ServiceConfigurationKeys::readBoundedFile(const QString& path, qsizetype limit, bool requirePrivateFile) {
    if (path.isEmpty() || limit < 1) refuse();
    const QByteArray native = QFile::encodeName(path);
    if (native.contains('\0')) refuse();

    // Non-blocking so that a named pipe cannot hold the caller; no link
    // followed in the last component.
    FileDescriptor file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) refuse();
    // Asks the open descriptor, not the path, so the answers describe the very file that is read,
    // even if the path is replaced meanwhile.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) refuse();
    // Turns away pipes, devices and directories, which open() may have accepted.
    if (!S_ISREG(status.st_mode)) refuse();
    if (status.st_size < 1 || status.st_size > limit) refuse();
    // Mode 0600 passes, as 0600 & 077 is 0; 0640 leaves 040 and is refused.
    if (requirePrivateFile && (status.st_uid != ::getuid() || (status.st_mode & 077) != 0)) refuse();

    // One byte more than allowed, to notice a file that grew after fstat.
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    qsizetype total = 0;
    // read() may deliver less than asked, so it repeats until end of file or a full buffer. With a
    // limit of 256 the buffer holds 257: a 256-byte file ends with total 256, a longer one reaches
    // 257 and is refused below.
    while (total < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0) {
            // A signal arrived before any byte was read; nothing is lost by trying again.
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "reading a key file");
        }
        if (got == 0) break;
        total += got;
    }
    // Checked again because the file may also have been emptied since fstat.
    if (total < 1 || total > limit) refuse();
    bytes.truncate(total);
    return bytes;
}

QString ServiceConfigurationKeys::readKeyText(const QString& path, qsizetype limit, bool requirePrivateFile) {
    auto text = utf8Text(readBoundedFile(path, limit, requirePrivateFile));
    if (!text) refuse();
    return std::move(*text);
}

std::optional<QByteArray> ServiceConfigurationKeys::encoded() const {
    QVariantMap dictionary;
    dictionary.insert(kMasterKeyName, masterKey);
    if (gatewaySiteKey) dictionary.insert(kSiteKeyName, *gatewaySiteKey);
    return platform::PropertyList::serialize(dictionary, platform::PropertyList::Format::Binary);
}

std::optional<ServiceConfigurationKeys> ServiceConfigurationKeys::decoded(const QByteArray& propertyList) {
    const auto parsed = platform::PropertyList::parse(propertyList);
    // Types are compared exactly because QVariant would convert: toByteArray() on a string gives
    // its UTF-8 bytes, and text would pass as a key.
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap dictionary = parsed->toMap();
    const auto master = dictionary.constFind(kMasterKeyName);
    if (master == dictionary.cend() || master->typeId() != QMetaType::QByteArray) return std::nullopt;
    ServiceConfigurationKeys keys{master->toByteArray(), std::nullopt};
    if (const auto site = dictionary.constFind(kSiteKeyName); site != dictionary.cend()) {
        // A missing site key is fine, but one of the wrong type spoils the whole pair.
        if (site->typeId() != QMetaType::QString) return std::nullopt;
        keys.gatewaySiteKey = site->toString();
    }
    return keys;
}

std::optional<QString> ServiceConfigurationKeys::keychainService() {
    const auto bundle = bundleIdentifier();
    if (!bundle) return std::nullopt;
    return *bundle + QStringLiteral(".service-configuration");
}

QCoro::Task<std::optional<ServiceConfigurationKeys>> ServiceConfigurationKeys::load() {
    const auto service = keychainService();
    if (!service) co_return std::nullopt;
    std::optional<QByteArray> data;
    try {
        const KeychainItems items(*service);
        const QString account = QString::fromLatin1(kAccount);
        data = co_await items.loadAccount(account, false);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // The size is checked before parsing, so an oversized item never reaches the property-list
    // parser.
    if (!data || data->size() > kItemLimit) co_return std::nullopt;
    auto keys = decoded(*data);
    // decoded() checks only types; the length of the master key is left to its callers, here and
    // in openSealed().
    if (!keys || keys->masterKey.size() != kMasterKeySize) co_return std::nullopt;
    co_return keys;
}

void ServiceConfigurationKeys::writeToStandardStreams(const QByteArray& line, bool isError) {
    FILE* stream = isError ? stderr : stdout;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

// The arguments are taken by value because the coroutine may suspend in the keyring call, and a
// reference could outlive the caller's list.
QCoro::Task<int> ServiceConfigurationKeys::importFromCommandLine(QStringList arguments, OutputLine output) {
    const auto service = keychainService();
    if (arguments.size() < 1 || arguments.size() > 2 || !service) {
        output("Provide an OSS key file and, optionally, a gateway key file.\n", true);
        co_return 1;
    }
    try {
        // Links in the master-key path are resolved first, so unlike the site key's, this file may
        // itself be a link despite O_NOFOLLOW.
        const QString masterPath = resolvedPath(arguments.at(0));
        ServiceConfigurationKeys keys{
            ServiceKeyText::validatedMasterKey(readKeyText(masterPath, kMasterKeyFileLimit, false)), std::nullopt};

        if (arguments.size() == 2) {
            // Not resolved: a link as the file itself is refused by the open.
            const QString sitePath = QDir::current().absoluteFilePath(arguments.at(1));
            keys.gatewaySiteKey =
                ServiceKeyText::validatedGatewaySiteKey(readKeyText(sitePath, kSiteKeyFileLimit, false));
            // The site-key rule answers with nothing where the master-key rule throws; this brings
            // both to the same catch.
            if (!keys.gatewaySiteKey) refuse();
        }

        // Reached only when every given file has passed, so a bad second file leaves the keyring
        // as it was.
        const auto data = keys.encoded();
        if (!data) refuse();
        const KeychainItems items(*service);
        const QString account = QString::fromLatin1(kAccount);
        co_await items.saveAccount(*data, account);
    } catch (const std::exception&) {
        // The same line for every failure; the exception's own text is not shown.
        output("Could not import service configuration keys into the Linux keyring.\n", true);
        co_return 1;
    }
    output("Service configuration keys saved to the Linux keyring.\n", false);
    co_return 0;
}

std::optional<ServiceConfigurationKeys::Bundled> ServiceConfigurationKeys::openSealed(const QString& path,
                                                                                     const QString& bundle) {
    if (bundle.isEmpty()) return std::nullopt;
    try {
        const QByteArray sealed = readBoundedFile(path, kSealedLimit, false);
        const auto opened = ConfigurationCrypto::openCombined(sealedKeysKey(), sealed, sealedKeysAad(bundle));
        if (!opened) return std::nullopt;
        const auto keys = decoded(*opened);
        // Stricter than load(): the built-in pair needs its site key, because the gateway crypto
        // is built from it.
        if (!keys || keys->masterKey.size() != kMasterKeySize || !keys->gatewaySiteKey) return std::nullopt;
        const auto siteKey = ServiceKeyText::validatedGatewaySiteKey(*keys->gatewaySiteKey);
        if (!siteKey) return std::nullopt;
        return Bundled{keys->masterKey, TessivCrypto(*siteKey)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> ServiceConfigurationKeys::seal(const ServiceConfigurationKeys& keys, const QString& bundle) {
    const auto plaintext = keys.encoded();
    if (!plaintext || bundle.isEmpty()) return std::nullopt;
    // The sealing key is the same each time, so every sealing needs a fresh nonce.
    const QByteArray nonce = TessivCrypto::randomBytes(static_cast<int>(ConfigurationCrypto::kNonceSize));
    const auto sealed = ConfigurationCrypto::seal(sealedKeysKey(), nonce, *plaintext, sealedKeysAad(bundle));
    if (!sealed) return std::nullopt;
    // The nonce goes in front because openSealed() hands the whole file to openCombined(), with no
    // other source for it.
    return nonce + *sealed;
}

// A failure is remembered too: if the first call finds no usable resource, later calls return
// nothing without looking again. The reference stays valid while the process runs.
const std::optional<ServiceConfigurationKeys::Bundled>& ServiceConfigurationKeys::bundled() {
    // A function-local static is initialised exactly once, also when several
    // threads ask first at the same time.
    static const std::optional<Bundled> pair = []() -> std::optional<Bundled> {
        const auto bundle = bundleIdentifier();
        const auto path = platform::ApplicationDirectory::resourcePath(QString::fromLatin1(kResourceName));
        if (!bundle || !path) return std::nullopt;
        return openSealed(*path, *bundle);
    }();
    return pair;
}

}  // namespace tessiv
