// Admission of helper clients: the executable's digest cache and its cap,
// the check of a real signed program, and the stamp of every sender on a
// real socket, with real child processes.
#include "ExecutableDigests.h"
#include "PeerCheck.h"
#include "ProxyHelperConfiguration.h"

#include "ipc/SenderCredentials.h"
#include "process/ProcessIdentity.h"

#include "TessivTestCodeSign.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using tessiv::helper::AdmittedPeer;
using tessiv::helper::ExecutableDigests;
using tessiv::helper::PeerCandidate;
using tessiv::helper::PeerCheck;
using tessiv::helper::ProcessHandle;
using tessiv::platform::FileIdentity;
using tessiv::platform::PeerCredentials;
using tessiv::platform::ProcessIdentity;
using tessiv::platform::SenderCredentials;

namespace {

// Owns one descriptor and closes it at the end of the scope, so that a failed assertion, which
// returns early, does not leave it open. A value of -1, as a failed open returns, means there is
// nothing to close.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // since. With copying deleted there is no move either, so openRead can return an Fd only
    // because it is built directly in the caller's variable.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// Bytes that step by 7 and wrap at 256. Patterns of the same size with the seeds 'a' and 'b'
// differ at every position, so their digests tell file versions apart.
QByteArray pattern(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + i * 7);
    return bytes;
}

// Truncating keeps an existing file's inode. The digest test relies on this to change a file in
// place.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

Fd openRead(const QString& path) { return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)); }

TEST(ExecutableDigestsTest, DigestsFilesUpToTheCapAndNothingBeyond) {
    constexpr qint64 kCap = 1 << 20;
    struct Case {
        const char* name;
        qint64 size;
        bool sparse;
        // What the callback given to `of` answers; true has to end the digest without a result.
        bool stop;
        bool digested;
    };
    const Case cases[] = {
        {"small file", 200'000, false, false, true},
        {"exactly the cap", kCap, false, false, true},
        {"one byte above the cap", kCap + 1, false, false, false},
        {"sparse 2 GiB", qint64(2) << 30, true, false, false},
        {"stopped while read", 200'000, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("program"));
        QByteArray content;
        // Extending by truncate gives a file of 2 GiB by its size without writing that much data.
        // The literal is split because \x7fE would otherwise be read as one longer hex escape.
        if (c.sparse) {
            writeFile(path, "\x7f" "ELF");
            ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), c.size), 0);
        } else {
            content = pattern(c.size, 'a');
            writeFile(path, content);
        }
        ExecutableDigests digests(kCap);
        const Fd fd = openRead(path);
        const auto digest = digests.of(fd.get(), [&c] { return c.stop; });
        EXPECT_EQ(digest.has_value(), c.digested);
        if (c.digested && digest) { EXPECT_EQ(*digest, sha256(content)); }
        // Only completed digests are counted, so a file refused for its size and one stopped while
        // read both leave the count at zero.
        EXPECT_EQ(digests.computed(), c.digested ? 1 : 0);
    }
}

TEST(ExecutableDigestsTest, ReadsEachFileVersionOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("program"));
    const QByteArray first = pattern(100'000, 'a');
    writeFile(path, first);
    ExecutableDigests digests(1 << 20);
    {
        const Fd fd = openRead(path);
        EXPECT_EQ(digests.of(fd.get(), {}), sha256(first));
        // The second call on the same descriptor must be answered from the cache; the count of 1
        // below proves it, as equal digests alone would not.
        EXPECT_EQ(digests.of(fd.get(), {}), sha256(first));
    }
    {
        // A new descriptor for the unchanged file must find the cached digest as well, so the
        // cache goes by the file and not by the descriptor.
        const Fd again = openRead(path);
        EXPECT_EQ(digests.of(again.get(), {}), sha256(first));
    }
    EXPECT_EQ(digests.computed(), 1);

    // Written in place with the same size and its modification time put
    // back: only the change time tells, and it cannot be put back.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const QByteArray second = pattern(100'000, 'b');
    writeFile(path, second);
    // Both times are put back as they were, to the nanosecond, so neither can give the rewrite
    // away.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // These two check the premise: were the inode or the modification time different, a new digest
    // would not prove that the change time is looked at.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    {
        const Fd fd = openRead(path);
        EXPECT_EQ(digests.of(fd.get(), {}), sha256(second));
    }
    // Replaced by another file under the same name.
    const QByteArray third = pattern(100'000, 'c');
    // Writing beside the file and renaming over it gives the path another inode, unlike the
    // rewrite above.
    writeFile(path + QStringLiteral(".new"), third);
    ASSERT_EQ(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()),
              0);
    {
        const Fd fd = openRead(path);
        EXPECT_EQ(digests.of(fd.get(), {}), sha256(third));
    }
    // One digest for each of the three contents; the repeated reads added none.
    EXPECT_EQ(digests.computed(), 3);
}

// A real program kept running until the test ends: the signed tool of this
// build, or a copy of it, waiting on its standard input.
class Program {
public:
    // Waits for the start so that pid() is set when the constructor returns. If the program cannot
    // start, the PID is 0, which the test checks before it goes on.
    Program(const QString& path) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TESSIV_APP_DIR"), QStringLiteral(TESSIV_TEST_APP_DIR));
        m_process.setProcessEnvironment(environment);
        m_process.start(path, {QStringLiteral("helper"), QStringLiteral("--socket"), QStringLiteral("/nonexistent"),
                               QStringLiteral("shell")});
        m_process.waitForStarted();
    }
    // The tool would wait on its input for as long as it is open, so it is killed first and then
    // waited for, which leaves no child behind between cases.
    ~Program() {
        m_process.kill();
        m_process.waitForFinished();
    }
    pid_t pid() const { return pid_t(m_process.processId()); }
    // The handle's pidfd is opened while the program is running, so PID and pidfd mean the same
    // process.
    PeerCandidate candidate() const {
        return PeerCandidate{::getuid(), std::make_shared<const ProcessHandle>(pid(), ProcessIdentity::openPidfd(pid())),
                             std::nullopt};
    }

private:
    QProcess m_process;
};

// Builds a check that accepts the test signing key: the leaf's SHA-1 goes into the requirement
// text, the anchor is passed as bytes decoded from hex.
PeerCheck testCheck(qint64 cap) {
    const auto requirement = tessiv::platform::CodeRequirement::compile(
        tessiv::helper::ProxyHelperConfiguration::clientCodeRequirement(
            QString::fromLatin1(tessiv::testkeys::kCodeSigningLeafSha1)),
        QByteArray::fromHex(tessiv::testkeys::kCodeSigningAnchorHex));
    return PeerCheck(*requirement, cap);
}

TEST(PeerCheckTest, AdmitsOnlyTheSignedProgramWithinTheCap) {
    const QString devtool = QStringLiteral(TESSIV_TEST_DEVTOOL);
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // Makes a runnable copy of the tool. The signature is a separate file beside the program, so
    // it can be left out, or kept while the program changes. Padding appends zero bytes, which the
    // loader ignores, so a padded copy still starts.
    const auto copy = [&](const QString& name, bool signature, qint64 padTo) {
        const QString path = dir.filePath(name);
        QFile::copy(devtool, path);
        if (signature) QFile::copy(devtool + QStringLiteral(".sig"), path + QStringLiteral(".sig"));
        if (padTo > 0) ::truncate(QFile::encodeName(path).constData(), padTo);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    const qint64 size = QFileInfo(devtool).size();
    struct Case {
        const char* name;
        QString path;
        qint64 cap;
        bool admitted;
        // Shows where a refusal came from: 0 means the program was turned down before it was
        // digested, 1 that the digest was taken and did not match the signature.
        int computed;
    };
    // With the cap at the tool's exact size an unchanged copy just fits. The changed copy is one
    // byte longer and gets a cap one byte higher, so its size passes and only its content can
    // refuse it.
    const Case cases[] = {
        {"the signed tool", devtool, tessiv::helper::ProxyHelperConfiguration::kMaximumClientExecutableBytes, true, 1},
        {"a signed copy", copy(QStringLiteral("copy"), true, 0), size, true, 1},
        {"a copy without its signature", copy(QStringLiteral("unsigned"), false, 0), size, false, 0},
        {"a signed copy padded past the cap", copy(QStringLiteral("padded"), true, qint64(2) << 30), size, false, 0},
        {"a signed copy changed in one byte", copy(QStringLiteral("changed"), true, size + 1), size + 1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new check for each case starts with an empty cache, so the count belongs to this case
        // alone.
        const PeerCheck check = testCheck(c.cap);
        const Program program(c.path);
        ASSERT_GT(program.pid(), 0);
        const auto admitted = check.verify(program.candidate(), {});
        EXPECT_EQ(admitted.has_value(), c.admitted);
        if (admitted) { EXPECT_EQ(admitted->pid(), program.pid()); }
        EXPECT_EQ(check.digests().computed(), c.computed);
    }
}

// A Unix listener with senders stamped, and one client connected to it.
struct SocketBed {
    // Declared first and so destroyed last: the directory with the socket's path goes after the
    // descriptors are closed.
    QTemporaryDir dir;
    Fd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    Fd client{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    // Empty until accept() has run, which receive() depends on. It is held by pointer because an
    // Fd cannot be assigned.
    std::unique_ptr<Fd> server;

    SocketBed() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = QFile::encodeName(dir.filePath(QStringLiteral("s")));
        // The path must fit into sun_path, hence the one-letter file name; the zeroed address
        // supplies the terminating zero.
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener.get(), 4), 0);
        // Enabled before the client connects, so that bytes written ahead of the accept carry
        // their sender too.
        EXPECT_TRUE(SenderCredentials::enable(listener.get()));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    void accept() { server = std::make_unique<Fd>(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
    SenderCredentials::Receipt receive() { return SenderCredentials::receive(server->get(), 4096); }
};

// Runs a body in a forked child and waits for it.
void inChild(const std::function<void()>& body) {
    // The child leaves through _exit, so the destructors of objects it shares with the parent,
    // such as the temporary directory's, do not run twice. The parent waits, so whatever the body
    // wrote is in place when this returns.
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(SenderCredentialsTest, StampsEveryWriteWithItsSender) {
    SocketBed bed;
    // Written before the accept, by this process and then by a child that
    // shares the socket: two receipts, never one.
    ASSERT_EQ(::write(bed.client.get(), "ab", 2), 2);
    pid_t childPid = 0;
    // Carries the child's PID back, as inChild does not return it. The child has ended by the time
    // of the read, so its bytes are already in the pipe.
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    inChild([&] {
        const pid_t self = ::getpid();
        (void)!::write(pids[1], &self, sizeof self);
        (void)!::write(bed.client.get(), "cd", 2);
    });
    ASSERT_EQ(::read(pids[0], &childPid, sizeof childPid), ssize_t(sizeof childPid));
    ::close(pids[0]);
    ::close(pids[1]);
    bed.accept();

    const auto first = bed.receive();
    EXPECT_EQ(first.status, SenderCredentials::Status::Data);
    // Four bytes are queued and up to 4096 are asked for, yet the receipt ends where the sender
    // changes.
    EXPECT_EQ(first.bytes, "ab");
    ASSERT_TRUE(first.sender);
    EXPECT_EQ(first.sender->pid, ::getpid());
    EXPECT_EQ(first.sender->uid, ::getuid());

    const auto second = bed.receive();
    EXPECT_EQ(second.status, SenderCredentials::Status::Data);
    EXPECT_EQ(second.bytes, "cd");
    ASSERT_TRUE(second.sender);
    EXPECT_EQ(second.sender->pid, childPid);

    // The accepted socket was not made non-blocking, so this also shows that an empty queue does
    // not make receive wait.
    EXPECT_EQ(bed.receive().status, SenderCredentials::Status::WouldBlock);
    ::shutdown(bed.client.get(), SHUT_WR);
    EXPECT_EQ(bed.receive().status, SenderCredentials::Status::Closed);
}

TEST(SenderCredentialsTest, RefusesAndClosesPassedDescriptors) {
    SocketBed bed;
    bed.accept();
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    char byte = 'x';
    // A stream socket needs at least one byte of ordinary data to carry a descriptor.
    iovec data{&byte, 1};
    // CMSG_SPACE includes the padding after the descriptor and sizes the buffer; CMSG_LEN below
    // leaves it out and is what the header must state.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    auto* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // Sending makes a further reference to the pipe's read end. Once the local one is closed, the
    // passed one is the last reader.
    std::memcpy(CMSG_DATA(header), &ends[0], sizeof(int));
    ASSERT_EQ(::sendmsg(bed.client.get(), &message, 0), 1);
    ::close(ends[0]);

    const auto receipt = bed.receive();
    EXPECT_EQ(receipt.status, SenderCredentials::Status::Failed);
    // The passed read end was closed here too: the pipe has no reader left.
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    // Had the receiver kept the descriptor open, this write would succeed and return 1. SIGPIPE is
    // ignored because it would otherwise end the test program before errno could be read.
    EXPECT_EQ(::write(ends[1], "y", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

TEST(AdmittedPeerTest, OnlyTheAdmittedProcessAsAdmittedMaySend) {
    // A child that runs this test program until told to exec another one.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char byte = 0;
        // An exec keeps the PID and changes the executable, which is the difference the later
        // check needs. If the pipe closes without a byte, the child just exits.
        if (::read(go[0], &byte, 1) == 1) ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(0);
    }
    ::close(go[0]);
    // The pidfd is opened while the child is still blocked on the pipe, so it refers to the
    // process that is admitted.
    const auto handle = std::make_shared<const ProcessHandle>(child, ProcessIdentity::openPidfd(child));
    const auto executable = ProcessIdentity::executable(child);
    ASSERT_TRUE(executable);
    const AdmittedPeer peer(::getuid(), handle, *executable);
    // Same process and device but the next inode, so only the executable differs from what the
    // child runs.
    const AdmittedPeer otherProgram(::getuid(), handle, FileIdentity{executable->device, executable->inode + 1});

    struct Case {
        const char* name;
        const AdmittedPeer& peer;
        PeerCredentials sender;
        bool sent;
    };
    // Each refused row changes one thing against the first: the PID, the user or the admitted
    // executable.
    const Case running[] = {
        {"the admitted process", peer, {child, ::getuid(), ::getgid()}, true},
        {"another process", peer, {::getpid(), ::getuid(), ::getgid()}, false},
        {"the same PID as another user", peer, {child, ::getuid() + 1, ::getgid()}, false},
        {"admitted with another executable", otherProgram, {child, ::getuid(), ::getgid()}, false},
    };
    for (const auto& c : running) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.peer.sent(c.sender), c.sent);
    }

    // After an exec the same process no longer counts as admitted.
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    // The exec happens some time after the byte is written, so this polls for up to 500 * 10 ms =
    // 5 s. The assertion after it keeps a slow exec from being taken for an accepted sender.
    for (int i = 0; i < 500 && ProcessIdentity::executable(child) == executable; ++i) ::usleep(10'000);
    ASSERT_NE(ProcessIdentity::executable(child), executable);
    EXPECT_FALSE(peer.sent({child, ::getuid(), ::getgid()}));

    // Nor after it has exited.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Carries the executable as first admitted and the same handle, now of a process that has
    // ended and been reaped.
    const AdmittedPeer exited(::getuid(), handle, *executable);
    EXPECT_FALSE(exited.sent({child, ::getuid(), ::getgid()}));
    ::close(go[1]);
}

}  // namespace
