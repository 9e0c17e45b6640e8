// Remote-configuration envelope: the full decode of the largest envelope
// against the refusal of one byte too many (refused on its size, never
// parsed), and the master-key search when no source is present.
#include "service/RemoteConfigurationClient.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

using tessiv::RemoteConfigurationClient;
using tessiv::RemoteConfigurationError;

namespace {

const QByteArray kMasterKey(32, 'k');

// A valid document padded with spaces to the largest ciphertext, sealed; the
// envelope itself padded to the largest envelope.
QByteArray maximalEnvelope() {
    QByteArray document =
        R"({"config_version":1,"panel_type":"v2board","domains":["https://panel.example"],)"
        R"("contact":{"website":"https://www.example"}})";
    document.append(QByteArray(RemoteConfigurationClient::kCiphertextLimit - document.size(), ' '));
    QByteArray envelope = RemoteConfigurationClient::sealEnvelope(kMasterKey, document);
    envelope.append(QByteArray(RemoteConfigurationClient::kEnvelopeLimit - envelope.size(), ' '));
    return envelope;
}

void BM_DecodeMaximalEnvelope(benchmark::State& state) {
    const RemoteConfigurationClient client(QProcessEnvironment(), QString(), kMasterKey);
    const QByteArray envelope = maximalEnvelope();
    for (auto _ : state) benchmark::DoNotOptimize(client.decode(envelope));
    state.SetBytesProcessed(state.iterations() * envelope.size());
}
BENCHMARK(BM_DecodeMaximalEnvelope);

void BM_RefuseOversizedEnvelope(benchmark::State& state) {
    const RemoteConfigurationClient client(QProcessEnvironment(), QString(), kMasterKey);
    const QByteArray envelope = maximalEnvelope() + ' ';
    for (auto _ : state) {
        try {
            client.decode(envelope);
            state.SkipWithError("an oversized envelope was accepted");
        } catch (const RemoteConfigurationError& error) {
            benchmark::DoNotOptimize(error.kind());
        }
    }
}
BENCHMARK(BM_RefuseOversizedEnvelope);

void BM_KeySearchWithNoSource(benchmark::State& state) {
    // An empty data folder: no local key file either.
    QTemporaryDir data;
    ::setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    for (auto _ : state) {
        const RemoteConfigurationClient client(QProcessEnvironment(), QString(), std::nullopt);
        if (!std::holds_alternative<RemoteConfigurationError>(client.key())) state.SkipWithError("found a key");
        benchmark::DoNotOptimize(client.key());
    }
}
BENCHMARK(BM_KeySearchWithNoSource)->Unit(benchmark::kMicrosecond);

}  // namespace
