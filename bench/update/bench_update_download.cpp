// A 256 MiB update download over loopback HTTPS from tessiv-test-server,
// beside curl fetching the same file, with the growth of our peak memory.
#include "update/UpdateTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>

namespace {

constexpr qint64 kSize = qint64(256) << 20;

// Holds the served file's directory and the daemon's process id together, so both last as long as
// the benchmarks need them and go away together.
struct Server {
    QTemporaryDir dir;
    QString url;
    QString ca;
    qint64 pid = 0;

    // Writes the package in 1 MiB blocks (256 of them), then starts the server and waits for the
    // started process to exit. The daemon lives on by itself; its port, CA file and process id are
    // known only from the printed environment lines.
    Server() {
        QFile file(dir.filePath("Tessiv-1.1.0.tsvpkg"));
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        const QByteArray block(1 << 20, 'u');
        for (qint64 i = 0; i < kSize / block.size(); ++i) file.write(block);
        file.close();
        QProcess daemon;
        daemon.start(QStringLiteral(TESSIV_TEST_SERVER),
                     {"--daemon", "--print-env", "--release", "1.1.0=" + file.fileName()});
        if (!daemon.waitForFinished(60'000) || daemon.exitCode() != 0) std::abort();
        QString port;
        for (const auto& line : QString::fromUtf8(daemon.readAllStandardOutput()).split('\n')) {
            // Takes all that follows the first equals sign and drops the shell quotes: export
            // TESSIV_FAKE_PORT='8443' yields 8443.
            const auto value = line.section('=', 1).remove('\'');
            if (line.startsWith("export TESSIV_FAKE_PORT=")) port = value;
            if (line.startsWith("export TESSIV_FAKE_CA=")) ca = value;
            if (line.startsWith("export TESSIV_FAKE_PID=")) pid = value.toLongLong();
        }
        url = "https://127.0.0.1:" + port + "/download/Tessiv-1.1.0.tsvpkg";
    }
    ~Server() {
        // The check matters because kill() with process id 0 would signal this program's own
        // process group.
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    }
    // Built on first use by whichever benchmark runs first, then shared, so the file is written
    // once. The destructor stops the daemon at normal program exit.
    static Server& shared() {
        static Server server;
        return server;
    }
};

// A high-water mark for the whole process that doesn't fall when memory is freed. Linux gives it
// in KiB, hence the division by 1024 for MiB below.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_UpdateTransfer(benchmark::State& state) {
    auto& server = Server::shared();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(server.ca));
    // Read after the server is set up, so writing the 256 MiB file isn't counted as growth of the
    // transfer.
    const long before = peakKilobytes();
    for (auto _ : state) {
        // A new directory for each pass means that no pass finds the file of an earlier one.
        QTemporaryDir work;
        tessiv::UpdateTransfer transfer({}, tls);
        transfer.download(QUrl(server.url), work.filePath("update.tsvpkg"), {});
    }
    state.SetBytesProcessed(state.iterations() * kSize);
    state.counters["peak_growth_MiB"] = double(peakKilobytes() - before) / 1024.0;
}

// The same file fetched by curl into /dev/null: the figure to stay within 2× of.
void BM_Curl(benchmark::State& state) {
    auto& server = Server::shared();
    for (auto _ : state) {
        // curl runs as a child process, so its memory wouldn't show in RUSAGE_SELF and no peak
        // figure is given here. Its start-up time is part of the measure.
        QProcess curl;
        curl.start("curl", {"-sS", "--cacert", server.ca, "-o", "/dev/null", server.url});
        if (!curl.waitForFinished(600'000) || curl.exitCode() != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

}  // namespace

// Five fixed passes move 1.25 GiB for each benchmark.
BENCHMARK(BM_UpdateTransfer)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->Iterations(5);
