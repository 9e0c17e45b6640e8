// Checking a signed application directory against its manifest, beside
// sha256sum over the same files: 3,000 files, 300 MiB in all.
#include "codesign/Ed25519.h"
#include "codesign/TreeManifest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using tessiv::platform::TreeManifest;

constexpr int kFiles = 3000;
// Divided by 3,000 files this gives 104,857 whole bytes per file, so the tree is 1,800 bytes short
// of 300 MiB, too little to matter in the throughput.
constexpr qint64 kTotal = qint64(300) << 20;

struct Tree {
    QTemporaryDir dir;
    // Initialised from dir, so it must stay declared after it.
    QString root = dir.path() + "/tessiv";
    QStringList files;

    // Spreads the files over 30 folders of 100 (file 250 is share/2/f250), and signs last, because
    // the signature has to cover the finished files.
    Tree() {
        const QByteArray block(int(kTotal / kFiles), 'x');
        for (int i = 0; i < kFiles; ++i) {
            const QString folder = root + QStringLiteral("/share/%1").arg(i / 100);
            QDir().mkpath(folder);
            const QString path = folder + QStringLiteral("/f%1").arg(i);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) std::abort();
            QByteArray bytes = block;
            // Only the low eight bits of i are kept, so there are 256 different contents: files 0
            // and 256 are equal.
            bytes[0] = char(i);
            file.write(bytes);
            files << path;
        }
        QString error;
        const auto key = tessiv::platform::Ed25519::generatePrivateKeyPem().value();
        if (!TreeManifest::sign(root, "local.tessiv.macos", key, &error)) std::abort();
    }

    // Both benchmarks use this one tree, made on first use. Neither may change it, or verification
    // would no longer report it intact.
    static Tree& shared() {
        static Tree tree;
        return tree;
    }
};

void BM_VerifySignedTree(benchmark::State& state) {
    auto& tree = Tree::shared();
    for (auto _ : state) {
        // Covers the whole check each time. Any status but intact marks the run as failed, since a
        // check that stopped early would look fast.
        const auto result = TreeManifest::verify(tree.root);
        if (result.status != tessiv::platform::TreeVerification::Status::intact) state.SkipWithError("not intact");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// The same files hashed by sha256sum, the figure to stay within 1.5× of.
void BM_Sha256sumSameFiles(benchmark::State& state) {
    auto& tree = Tree::shared();
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        // All 3,000 paths go to a single process, so its start-up is paid once per pass. Its
        // output is discarded to keep printing out of the figure.
        process.start(QStringLiteral("sha256sum"), tree.files);
        if (!process.waitForFinished(600'000) || process.exitCode() != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

}  // namespace

BENCHMARK(BM_VerifySignedTree)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->MinTime(2);
