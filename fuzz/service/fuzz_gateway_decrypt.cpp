// Opens arbitrary envelopes. Only the cipher's own error or the JSON reader's
// may come out. The first byte picks what the rest is: a raw envelope text,
// the JSON inside one (so the shape checks are reached), or a plaintext that
// must survive sealing and opening and must not open after one flipped bit;
// and the Base64URL path the opening runs on. The rest, read as a text and
// as bytes, must give the same answers on every path the CPU has.
#include "service/Base64URL.h"
#include "service/GatewayCryptoError.h"
#include "service/JsonValue.h"
#include "service/TessivCrypto.h"

#include <cstdlib>
#include <optional>
#include <tuple>

namespace {

using tessiv::Base64URL;
constexpr Base64URL::Path kPaths[] = {Base64URL::Path::scalar, Base64URL::Path::avx2, Base64URL::Path::avx512vbmi};

auto codecAnswers(QByteArrayView rest) {
    return std::make_tuple(Base64URL::decodeIfCanonical(rest), Base64URL::isAlphabet(rest), Base64URL::isCanonical(rest),
                           Base64URL::decodesToAlphabet(rest), Base64URL::encode(rest));
}

void comparePaths(QByteArrayView rest) {
    std::optional<decltype(codecAnswers(rest))> first;
    for (const Base64URL::Path path : kPaths) {
        if (!Base64URL::usePath(path)) continue;
        auto answers = codecAnswers(rest);
        if (first && answers != *first) std::abort();
        if (!first) first = std::move(answers);
    }
}

void open(const tessiv::TessivCrypto& crypto, QByteArrayView envelope, const QString& aad) {
    try {
        crypto.decrypt(envelope, aad);
    } catch (const tessiv::GatewayCryptoError&) {
    } catch (const tessiv::JsonParseError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tessiv::TessivCrypto crypto(QStringLiteral("fuzz site key"));
    static const QString aad = QStringLiteral("POST\n/newapi/x\n1700000000\nnonce");
    if (size == 0) return 0;
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    comparePaths(rest);
    if (!Base64URL::usePath(kPaths[data[0] / 3 % 3])) Base64URL::usePath(Base64URL::Path::scalar);
    switch (data[0] % 3) {
    case 0: open(crypto, rest, aad); break;
    case 1: open(crypto, tessiv::Base64URL::encode(rest), aad); break;
    default: {
        const QString text = QString::fromUtf8(rest.first(rest.size() / 2));
        const QByteArrayView plaintext = rest.sliced(rest.size() / 2);
        const auto envelope = crypto.encrypt(plaintext, text);
        if (crypto.decrypt(envelope, text) != plaintext) std::abort();
        auto json = tessiv::Base64URL::decode(envelope);
        const qsizetype ct = json.indexOf("\"ct\":\"") + 6;
        json[ct] = json[ct] == 'A' ? 'B' : 'A';
        try {
            crypto.decrypt(tessiv::Base64URL::encode(json), text);
            std::abort();
        } catch (const tessiv::GatewayCryptoError&) {
        }
    }
    }
    return 0;
}
