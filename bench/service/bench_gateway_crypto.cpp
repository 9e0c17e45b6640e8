// Gateway cipher throughput: seal and open at request sizes, the whole
// envelope side by side with libsodium's XChaCha20-Poly1305 and with the bare
// OpenSSL ChaCha20-Poly1305 it is built on, over the same plaintext, the
// gateway's signed reply, the peak memory of opening, the worst-case reply
// envelope, and the strict Base64URL decoder against OpenSSL's.
//
// --base64url_path=scalar|avx2|avx512vbmi runs the codec on that path (the
// best one the CPU has by default); the path that ran is printed in the
// context. To see a CPU without AVX-512 on one that has it, force avx2 and
// keep OpenSSL off AVX-512 too: OPENSSL_ia32cap=":~0x10000".
#include "BenchClock.h"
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
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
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

// The envelope against a yardstick over the same plaintext: per iteration a
// batch of envelope seals, envelope opens, yardstick seals and yardstick
// opens, timed in turns so that all see the same machine; the medians of
// their CPU times and the ratios are the result. `seal()` and `open()` run
// the yardstick once; `open()` is false when it could not open.
template <typename Seal, typename Open>
void envelopeAgainst(benchmark::State& state, const std::string& yardstick, const QByteArray& plaintext, Seal&& seal,
                     Open&& open) {
    using tessiv::bench::median;
    using tessiv::bench::perCall;
    // Small messages are timed in batches, so that reading the clock does not count.
    const int batch = int(std::max<qint64>(1, (256 << 10) / plaintext.size()));
    std::vector<QByteArray> envelopes(static_cast<size_t>(batch));
    std::vector<double> envelopeSeal, envelopeOpen, yardstickSeal, yardstickOpen;
    bool opened = true;
    for (auto _ : state) {
        envelopeSeal.push_back(perCall(batch, [&](int i) { envelopes[size_t(i)] = crypto().encrypt(plaintext, kAad); }));
        envelopeOpen.push_back(
            perCall(batch, [&](int i) { benchmark::DoNotOptimize(crypto().decrypt(envelopes[size_t(i)], kAad)); }));
        yardstickSeal.push_back(perCall(batch, [&](int) { seal(); }));
        yardstickOpen.push_back(perCall(batch, [&](int) { opened = open() && opened; }));
    }
    if (!opened) return state.SkipWithError((yardstick + " did not open its own box").c_str());
    state.counters["envelope_seal_us"] = median(envelopeSeal) / 1e3;
    state.counters[yardstick + "_seal_us"] = median(yardstickSeal) / 1e3;
    state.counters["seal_ratio"] = median(envelopeSeal) / median(yardstickSeal);
    state.counters["envelope_open_us"] = median(envelopeOpen) / 1e3;
    state.counters[yardstick + "_open_us"] = median(yardstickOpen) / 1e3;
    state.counters["open_ratio"] = median(envelopeOpen) / median(yardstickOpen);
}

// Goal: ratios at most 3 (4 at 1 KiB).
void BM_EnvelopeAgainstLibsodium(benchmark::State& state) {
    if (sodium_init() < 0) return state.SkipWithError("libsodium did not start");
    const QByteArray plaintext(state.range(0), 'p');
    const QByteArray key = crypto().key();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const QByteArray aad = kAad.toUtf8();
    const auto* a = reinterpret_cast<const unsigned char*>(aad.constData());
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    std::vector<unsigned char> sealed(size_t(plaintext.size()) + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    std::vector<unsigned char> opened(size_t(plaintext.size()));
    unsigned long long sealedSize = 0;
    envelopeAgainst(
        state, "sodium", plaintext,
        [&] {
            // A seal takes a fresh nonce on both sides.
            randombytes_buf(nonce, sizeof nonce);
            crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealedSize,
                                                       reinterpret_cast<const unsigned char*>(plaintext.constData()),
                                                       size_t(plaintext.size()), a, size_t(aad.size()), nullptr, nonce, k);
            benchmark::DoNotOptimize(sealed.data());
        },
        [&] {
            unsigned long long openedSize = 0;
            const bool ok = crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &openedSize, nullptr, sealed.data(),
                                                                       sealedSize, a, size_t(aad.size()), nonce, k) == 0;
            benchmark::DoNotOptimize(opened.data());
            return ok;
        });
}

// The bare cipher under the envelope: OpenSSL's ChaCha20-Poly1305 with one
// EVP_CIPHER_CTX per call, the algorithm fetched once as the envelope does.
const EVP_CIPHER* chacha20Poly1305() {
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return fetched;
}

bool bareSeal(const unsigned char* key, const unsigned char* nonce, const QByteArray& aad, const QByteArray& plaintext,
              unsigned char* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx, chacha20Poly1305(), nullptr, key, nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx, out, &length, reinterpret_cast<const unsigned char*>(plaintext.constData()),
                          int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + plaintext.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool bareOpen(const unsigned char* key, const unsigned char* nonce, const QByteArray& aad, const unsigned char* sealed,
              int size, unsigned char* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char tag[16];
    std::memcpy(tag, sealed + size, sizeof tag);
    int length = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx, chacha20Poly1305(), nullptr, key, nonce) == 1 &&
        EVP_DecryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx, out, &length, sealed, size) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 && EVP_DecryptFinal_ex(ctx, out + length, &length) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Goal: ratios at most 1.5 from 64 KiB up, at most 3 at 1 KiB.
void BM_EnvelopeAgainstOpenSSL(benchmark::State& state) {
    const QByteArray plaintext(state.range(0), 'p');
    const QByteArray key = crypto().key();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const QByteArray aad = kAad.toUtf8();
    unsigned char nonce[12] = {};
    std::vector<unsigned char> sealed(size_t(plaintext.size()) + 16);
    std::vector<unsigned char> opened(size_t(plaintext.size()));
    bool sealedOk = true;
    envelopeAgainst(
        state, "openssl", plaintext,
        [&] {
            ++nonce[0];
            sealedOk = bareSeal(k, nonce, aad, plaintext, sealed.data()) && sealedOk;
            benchmark::DoNotOptimize(sealed.data());
        },
        [&] {
            const bool ok = sealedOk && bareOpen(k, nonce, aad, sealed.data(), int(plaintext.size()), opened.data());
            benchmark::DoNotOptimize(opened.data());
            return ok;
        });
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

// The strict decoder and EVP_DecodeBlock over the same bytes (in the URL-safe
// and the standard alphabet), timed in turns.
void BM_Base64URLAgainstEVPDecodeBlock(benchmark::State& state) {
    const auto urlSafe = eightMiBText(true);
    const auto standard = eightMiBText(false);
    QByteArray out(standard.size() / 4 * 3 + 2, Qt::Uninitialized);
    using tessiv::bench::median;
    using tessiv::bench::perCall;
    std::vector<double> ours, openssl;
    for (auto _ : state) {
        ours.push_back(perCall(1, [&](int) { benchmark::DoNotOptimize(Base64URL::decodeInto(urlSafe, out.data())); }));
        openssl.push_back(perCall(1, [&](int) {
            benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                     reinterpret_cast<const unsigned char*>(standard.constData()),
                                                     static_cast<int>(standard.size())));
        }));
    }
    state.counters["decode_ms"] = median(ours) / 1e6;
    state.counters["evp_decodeblock_ms"] = median(openssl) / 1e6;
    state.counters["speed_vs_evp"] = median(openssl) / median(ours);  // goal: at least 3 on every vector path
}

void BM_Base64URLEncode(benchmark::State& state) {
    QByteArray bytes(TessivCrypto::kMaxEnvelopeSize / 4 * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    for (auto _ : state) benchmark::DoNotOptimize(Base64URL::encode(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The strict encoder and EVP_EncodeBlock over the same bytes, timed in turns.
void BM_Base64URLAgainstEVPEncodeBlock(benchmark::State& state) {
    QByteArray bytes(TessivCrypto::kMaxEnvelopeSize / 4 * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    QByteArray out(TessivCrypto::kMaxEnvelopeSize + 1, Qt::Uninitialized);
    using tessiv::bench::median;
    using tessiv::bench::perCall;
    std::vector<double> ours, openssl;
    for (auto _ : state) {
        ours.push_back(perCall(1, [&](int) {
            std::memcpy(out.data(), bytes.constData(), size_t(bytes.size()));
            Base64URL::encodeInPlace(out.data(), bytes.size());
            benchmark::DoNotOptimize(out.data());
        }));
        openssl.push_back(perCall(1, [&](int) {
            std::memcpy(out.data(), bytes.constData(), size_t(bytes.size()));
            benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                     reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                     static_cast<int>(bytes.size())));
        }));
    }
    state.counters["encode_ms"] = median(ours) / 1e6;
    state.counters["evp_encodeblock_ms"] = median(openssl) / 1e6;
    state.counters["speed_vs_evp"] = median(openssl) / median(ours);
}

}  // namespace

BENCHMARK(BM_Seal)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvelopeAgainstLibsodium)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvelopeAgainstOpenSSL)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewayOpenReply)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GatewaySealRequest)->Arg(1024)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenMaximalEnvelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargestAcceptedReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EVPDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLAgainstEVPDecodeBlock)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64URLAgainstEVPEncodeBlock)->Iterations(30)->Unit(benchmark::kMillisecond);
// Last: it changes how large buffers are allocated for the rest of the run.
BENCHMARK(BM_OpenPeakMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Our own flag first, then Google Benchmark's.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        constexpr std::string_view flag = "--base64url_path=";
        if (!arg.starts_with(flag)) {
            rest.push_back(argv[i]);
            continue;
        }
        bool chosen = false;
        for (const auto path : {Base64URL::Path::scalar, Base64URL::Path::avx2, Base64URL::Path::avx512vbmi}) {
            if (arg.substr(flag.size()) == Base64URL::pathName(path)) chosen = Base64URL::usePath(path);
        }
        if (!chosen) {
            std::fprintf(stderr, "%s: no such path on this CPU\n", argv[i]);
            return 2;
        }
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    benchmark::AddCustomContext("base64url_path", Base64URL::pathName(Base64URL::path()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
