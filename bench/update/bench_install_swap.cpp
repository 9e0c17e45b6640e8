// The installer's work once the client has exited, on a 300 MiB application
// directory of 3,000 files: checking the staged copy again, exchanging the
// directories and starting the new client (a recorded start that leaves the
// previous release in the stage, to be put back between runs). Two
// figures, medians over the runs: client exit to start, and exchange to
// start. Compare the first with bench_update_verify on the same kind of tree.
#include "update/MacOSUpdateInstaller.h"

#include "codesign/Ed25519.h"
#include "codesign/TreeManifest.h"
#include "plist/PropertyList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

using tessiv::MacOSUpdateInstaller;
using tessiv::platform::ApplicationProcesses;

constexpr int kFiles = 3000;
constexpr qint64 kTotal = qint64(300) << 20;
constexpr pid_t kParent = 4242;

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

void makeRelease(const QString& root, const QString& version, const QByteArray& key) {
    QDir().mkpath(root + "/bin");
    const QVariantMap info{{"CFBundleIdentifier", "local.tessiv.macos"}, {"CFBundlePackageType", "APPL"},
                           {"CFBundleExecutable", "Tessiv"},             {"CFBundleShortVersionString", version},
                           {"TessivReleaseVersion", version},            {"LSMinimumSystemVersion", "3.2"}};
    writeFile(root + "/Info.plist",
              *tessiv::platform::PropertyList::serialize(info, tessiv::platform::PropertyList::Format::Xml));
    QFile program("/bin/true");
    if (!program.open(QIODevice::ReadOnly)) std::abort();
    writeFile(root + "/bin/Tessiv", program.readAll(), 0755);
    const QByteArray block(int(kTotal / kFiles), 'x');
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = root + QStringLiteral("/share/%1").arg(i / 100);
        QDir().mkpath(folder);
        QByteArray bytes = block;
        bytes[0] = char(i);
        writeFile(folder + QStringLiteral("/f%1").arg(i), bytes);
    }
    if (!tessiv::platform::TreeManifest::sign(root, "local.tessiv.macos", key, nullptr)) std::abort();
}

// The processes around the installer: the parent has exited; the start is noted.
class Processes final : public ApplicationProcesses {
public:
    QString parentProgram;
    QElapsedTimer* clock = nullptr;
    qint64 openedAt = 0;

    pid_t parentProcess() const override { return kParent; }
    std::optional<QString> executablePath(pid_t) const override { return parentProgram; }
    std::vector<pid_t> processesRunningFrom(const QString&) const override { return {}; }
    bool watchExit(pid_t) override { return true; }
    bool waitForWatchedExit(std::chrono::milliseconds) override { return true; }
    Launch open(const QString&, const QStringList&, pid_t) override {
        openedAt = clock->nsecsElapsed();
        // Unanswered: the installer keeps the previous release in the stage,
        // so the next run can put it back without copying 300 MiB.
        return {LaunchResult::unknown, 0};
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_InstallSwap(benchmark::State& state) {
    QTemporaryDir root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const auto key = tessiv::platform::Ed25519::generatePrivateKeyPem().value();
    const std::vector<QByteArray> trusted{tessiv::platform::Ed25519::publicKeyOf(key).value()};
    const QString installed = root.path() + "/tessiv";
    makeRelease(installed, "1.0.0", key);
    const QString release = root.path() + "/release";
    makeRelease(release, "1.1.0", key);

    std::vector<double> exitToStart;
    std::vector<double> swapToStart;
    for (auto _ : state) {
        state.PauseTiming();
        // The new release staged, the previous one installed, as before each installation.
        const QString stageName = QString(MacOSUpdateInstaller::kStagePrefix) +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString stage = root.path() + "/" + stageName;
        ::mkdir(QFile::encodeName(stage).constData(), 0700);
        if (!QDir().rename(release, stage + "/tessiv")) std::abort();
        QElapsedTimer clock;
        Processes processes;
        processes.parentProgram = installed + "/bin/Tessiv";
        processes.clock = &clock;
        qint64 swappedAt = 0;
        MacOSUpdateInstaller::Context context{{installed, installed + "/bin/Tessiv"}, processes, [] { return true; },
                                              [&](bool, const QString& message) {
                                                  if (message == "Installed the verified update.")
                                                      swappedAt = clock.nsecsElapsed();
                                              },
                                              trusted};
        state.ResumeTiming();
        clock.start();
        const int status = MacOSUpdateInstaller::run({stageName, "1.1.0", QString::number(kParent)}, context);
        state.PauseTiming();
        if (status != 1 || processes.openedAt == 0 || swappedAt == 0) {
            state.SkipWithError("installation failed");
            break;
        }
        exitToStart.push_back(double(processes.openedAt) / 1e6);
        swapToStart.push_back(double(processes.openedAt - swappedAt) / 1e6);
        // Put 1.0.0 back in place and 1.1.0 aside for the next run.
        if (!QDir().rename(installed, release) || !QDir().rename(stage + "/tessiv", installed) || !QDir().rmdir(stage))
            std::abort();
        state.ResumeTiming();
    }
    state.counters["exit_to_start_median_ms"] = median(exitToStart);
    state.counters["swap_to_start_median_ms"] = median(swapToStart);
}

}  // namespace

BENCHMARK(BM_InstallSwap)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
