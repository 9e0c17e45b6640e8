// Gateway cipher throughput: seal and open at request sizes, the worst-case
// reply envelope, and the strict Base64URL decoder against OpenSSL's.
#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/TessivCrypto.h"
#include "service/XChaCha20Poly1305.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

using tessiv::Base64URL;
using tessiv::TessivCrypto;

namespace {

const QString kAad = QStringLiteral("POST\n/newapi/0123456789abcdef\n1700000000\nAAAAAAAAAAAAAAAAAAAAAA");

const TessivCrypto& crypto() {
    static const TessivCrypto instance(QStringLiteral("bench site key"));
    return instance;
}

qsizetype base64Size(qsizetype bytes) {
    return (bytes * 4 + 2) / 3;
}

QByteArray sealedEnvelope(const QByteArray& nonce, const QByteArray& plaintext) {
    return TessivCrypto::assembleEnvelope(
        nonce, kAad, tessiv::XChaCha20Poly1305::seal(crypto().key(), nonce, kAad.toUtf8(), plaintext));
}

// The largest envelope the decoder accepts: its ciphertext opens to more than
// the reply limit, so the whole path runs and ends in payloadTooLarge.
QByteArray maximalEnvelope() {
    const QByteArray nonce(24, 'n');
    // Envelope text size for a plaintext size, from the fixed parts around the ciphertext.
    const qsizetype fixed = Base64URL::decode(TessivCrypto::assembleEnvelope(nonce, kAad, {})).size();
    qsizetype plaintext = 0;
    for (qsizetype step = qsizetype(1) << 23; step > 0; step /= 2) {
        const qsizetype json = fixed + base64Size(plaintext + step + 16);
        if (base64Size(json) <= TessivCrypto::kMaxEnvelopeSize) plaintext += step;
    }
    return sealedEnvelope(nonce, QByteArray(plaintext, 'p'));
}

void BM_Seal(benchmark::State& state) {
    const QByteArray plaintext(state.range(0), 'p');
    for (auto _ : state) benchmark::DoNotOptimize(crypto().encrypt(plaintext, kAad));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
    const auto envelope = crypto().encrypt(QByteArray(state.range(0), 'p'), kAad);
    for (auto _ : state) benchmark::DoNotOptimize(crypto().decrypt(envelope, kAad));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenMaximalEnvelope(benchmark::State& state) {
    const auto envelope = maximalEnvelope();
    for (auto _ : state) {
        try {
            crypto().decrypt(envelope, kAad);
        } catch (const tessiv::GatewayCryptoError& error) {
            benchmark::DoNotOptimize(error.kind());
        }
    }
    state.counters["envelope_bytes"] = static_cast<double>(envelope.size());
    state.SetBytesProcessed(state.iterations() * envelope.size());
}

void BM_OpenLargestAcceptedReply(benchmark::State& state) {
    // Sealed by hand: the request side stops at 2 MiB, replies may carry 4 MiB.
    const QByteArray envelope = sealedEnvelope(QByteArray(24, 'n'), QByteArray(TessivCrypto::kMaxOpenedSize, 'p'));
    for (auto _ : state) benchmark::DoNotOptimize(crypto().decrypt(envelope, kAad));
    state.counters["envelope_bytes"] = static_cast<double>(envelope.size());
    state.SetBytesProcessed(state.iterations() * envelope.size());
}

QByteArray eightMiBText(bool urlSafe) {
    QByteArray bytes(TessivCrypto::kMaxEnvelopeSize / 4 * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    return urlSafe ? Base64URL::encode(bytes) : bytes.toBase64();
}

void BM_Base64URLDecode(benchmark::State& state) {
    const auto text = eightMiBText(true);
    for (auto _ : state) benchmark::DoNotOptimize(Base64URL::decode(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_EVPDecodeBlock(benchmark::State& state) {
    const auto text = eightMiBText(false);
    QByteArray out(text.size() / 4 * 3, Qt::Uninitialized);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(text.constData()),
                                                 static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

}  // namespace

BENCHMARK(BM_Seal)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMaximalEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargestAcceptedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EVPDecodeBlock)->Unit(benchmark::kMillisecond);
