// Gateway cipher throughput: seal and open at request sizes, the whole
// envelope side by side with libsodium's XChaCha20-Poly1305 over the same
// plaintext, the gateway's signed reply, the peak memory of opening, the
// worst-case reply envelope, and the strict Base64URL decoder against OpenSSL's.
#include "service/Base64URL.h"
#include "service/EncryptedGateway.h"
#include "service/GatewayCryptoError.h"
#include "service/TessivCrypto.h"
#include "service/XChaCha20Poly1305.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <vector>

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

// CPU time of this thread in nanoseconds: other work on the machine does not count.
double threadNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// One seal and one open of each per iteration, timed in turns so that both
// see the same machine; the medians of their CPU times and the ratios are
// the result.
void BM_EnvelopeAgainstLibsodium(benchmark::State& state) {
    if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
    const QByteArray plaintext(state.range(0), 'p');
    const QByteArray key = crypto().key();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const QByteArray aad = kAad.toUtf8();
    const auto* a = reinterpret_cast<const unsigned char*>(aad.constData());
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    randombytes_buf(nonce, sizeof nonce);
    std::vector<unsigned char> sealed(size_t(plaintext.size()) + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    std::vector<unsigned char> opened(size_t(plaintext.size()));
    std::vector<double> envelopeSeal, envelopeOpen, sodiumSeal, sodiumOpen;
    // Small messages are timed in batches, so that reading the clock does not count.
    const int batch = int(std::max<qint64>(1, (256 << 10) / plaintext.size()));
    std::vector<QByteArray> envelopes(static_cast<size_t>(batch));
    unsigned long long sealedSize = 0;
    for (auto _ : state) {
        double start = threadNanoseconds();
        for (QByteArray& envelope : envelopes) envelope = crypto().encrypt(plaintext, kAad);
        envelopeSeal.push_back((threadNanoseconds() - start) / batch);
        start = threadNanoseconds();
        for (const QByteArray& envelope : envelopes) benchmark::DoNotOptimize(crypto().decrypt(envelope, kAad));
        envelopeOpen.push_back((threadNanoseconds() - start) / batch);
        start = threadNanoseconds();
        for (int i = 0; i < batch; ++i) {
            // A seal takes a fresh nonce on both sides.
            randombytes_buf(nonce, sizeof nonce);
            crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealedSize,
                                                       reinterpret_cast<const unsigned char*>(plaintext.constData()),
                                                       size_t(plaintext.size()), a, size_t(aad.size()), nullptr, nonce, k);
            benchmark::DoNotOptimize(sealed.data());
        }
        sodiumSeal.push_back((threadNanoseconds() - start) / batch);
        start = threadNanoseconds();
        for (int i = 0; i < batch; ++i) {
            unsigned long long openedSize = 0;
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &openedSize, nullptr, sealed.data(), sealedSize,
                                                           a, size_t(aad.size()), nonce, k) != 0) {
                return state.SkipWithError("libsodium did not open its own box");
            }
            benchmark::DoNotOptimize(opened.data());
        }
        sodiumOpen.push_back((threadNanoseconds() - start) / batch);
    }
    state.counters["envelope_seal_us"] = median(envelopeSeal) / 1e3;
    state.counters["sodium_seal_us"] = median(sodiumSeal) / 1e3;
    state.counters["seal_ratio"] = median(envelopeSeal) / median(sodiumSeal);  // goal: at most 3 (4 at 1 KiB)
    state.counters["envelope_open_us"] = median(envelopeOpen) / 1e3;
    state.counters["sodium_open_us"] = median(sodiumOpen) / 1e3;
    state.counters["open_ratio"] = median(envelopeOpen) / median(sodiumOpen);  // goal: at most 3 (4 at 1 KiB)
}

// A signed reply as the gateway sends it, for a request path.
QByteArray replyBody(const QString& requestPath, const QByteArray& plaintext) {
    const QByteArray ts = "1700000000";
    const QByteArray nonce = tessiv::EncryptedGateway::randomIdentifier(16);
    const QByteArray payload =
        crypto().encrypt(plaintext, tessiv::EncryptedGateway::binding(requestPath, ts, nonce));
    const QString sig = crypto().signature(QStringLiteral("POST"), requestPath, QString::fromLatin1(ts),
                                           QString::fromLatin1(nonce),
                                           tessiv::EncryptedGateway::canonicalEnvelope(ts, nonce, payload));
    return tessiv::EncryptedGateway::canonicalEnvelope(ts, nonce, payload).chopped(1) + ",\"sig\":\"" +
           sig.toLatin1() + "\"}";
}

// The gateway's whole reply path: the outer envelope read, its signature
// checked and its payload opened.
void BM_GatewayOpenReply(benchmark::State& state) {
    const QString path = QStringLiteral("/newapi/") + QString::fromLatin1(tessiv::EncryptedGateway::randomIdentifier(48));
    const QByteArray body = replyBody(path, QByteArray(state.range(0), 'p'));
    for (auto _ : state) benchmark::DoNotOptimize(tessiv::EncryptedGateway::open(body, path, crypto()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The gateway's whole request path: the payload sealed, the outer envelope
// built and signed.
void BM_GatewaySealRequest(benchmark::State& state) {
    const QString path = QStringLiteral("/newapi/") + QString::fromLatin1(tessiv::EncryptedGateway::randomIdentifier(48));
    const QByteArray plaintext(state.range(0), 'p');
    for (auto _ : state) {
        const QByteArray ts = "1700000000";
        const QByteArray nonce = tessiv::EncryptedGateway::randomIdentifier(16);
        const QByteArray sealed = crypto().encrypt(plaintext, tessiv::EncryptedGateway::binding(path, ts, nonce));
        const QByteArray body = tessiv::EncryptedGateway::canonicalEnvelope(ts, nonce, sealed);
        benchmark::DoNotOptimize(crypto().signature(QStringLiteral("POST"), path, QString::fromLatin1(ts),
                                                    QString::fromLatin1(nonce), body));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

qint64 statusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Peak memory that opening a 2 MiB envelope adds to the process: large
// buffers are mapped fresh for the measurement, so the peak resident size
// counts each of them while it lives.
void BM_OpenPeakMemory(benchmark::State& state) {
    const QByteArray envelope = crypto().encrypt(QByteArray(2 << 20, 'p'), kAad);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 0);
    double peak = 0;
    for (auto _ : state) {
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1) return state.SkipWithError("cannot reset the peak");
        clear.close();
        const qint64 before = statusKiB("VmRSS");
        benchmark::DoNotOptimize(crypto().decrypt(envelope, kAad));
        peak = std::max(peak, double(statusKiB("VmHWM") - before) * 1024);
    }
    state.counters["envelope_bytes"] = double(envelope.size());
    state.counters["peak_extra_bytes"] = peak;
    state.counters["peak_ratio"] = peak / double(envelope.size());  // goal: at most 3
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
BENCHMARK(BM_EnvelopeAgainstLibsodium)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayOpenReply)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewaySealRequest)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMaximalEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargestAcceptedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EVPDecodeBlock)->Unit(benchmark::kMillisecond);
// Last: it changes how large buffers are allocated for the rest of the run.
BENCHMARK(BM_OpenPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);
