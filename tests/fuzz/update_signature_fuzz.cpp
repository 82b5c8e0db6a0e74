// The signature check of a downloaded update: the signature file (raw or
// Base64), the public key (PEM, from the user defaults when set there) and
// the archive are all any bytes. The check never accepts an archive that
// the key's owner did not sign: a signature made with a key of the fuzzer's
// own passes only for that key and those bytes, never for the built-in
// key, another archive or a changed signature.
//
// The first byte picks what the fuzzer gives: 0 the key, the signature
// and the archive (parts cut at the first two NUL bytes); 1 the archive,
// signed here; 2 the signature's spelling (Base64 in lines of the
// fuzzer's length, with the fuzzer's bytes around it, cut at a NUL byte);
// 3 a PEM key made from the fuzzer's bytes.

#include "Error.h"
#include "FuzzSupport.h"
#include "SoftwareUpdateSignature.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// A maker's key of the fuzzer's own, the same in every run.
EVP_PKEY* signingKey()
{
    static const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        [] {
            unsigned char seed[32];
            for (int i = 0; i < 32; ++i)
                seed[i] = static_cast<unsigned char>(7 * i + 1);
            return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        }(),
        &EVP_PKEY_free);
    FUZZ_REQUIRE(key != nullptr);
    return key.get();
}

QByteArray signingKeyPem()
{
    static const QByteArray pem = [] {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        FUZZ_REQUIRE(bio && PEM_write_bio_PUBKEY(bio.get(), signingKey()) == 1);
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(bio.get(), &bytes);
        return QByteArray(bytes, qsizetype(length));
    }();
    return pem;
}

QByteArray signatureOf(const QByteArray& data)
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    FUZZ_REQUIRE(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, signingKey()) == 1);
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    FUZZ_REQUIRE(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
                 == 1);
    FUZZ_REQUIRE(length == 64);
    return signature;
}

// What only the fuzzer's key may pass, and only for `data` with `signature`.
void requireSoundCheck(const QByteArray& data, const QByteArray& signature, const QByteArray& key)
{
    if (!SoftwareUpdateSignature::verify(data, signature, key))
        return;
    FUZZ_REQUIRE(key != SoftwareUpdateSignature::builtInPublicKey());
    QByteArray other = data;
    other.append('x');
    FUZZ_REQUIRE(!SoftwareUpdateSignature::verify(other, signature, key));
    FUZZ_REQUIRE(!SoftwareUpdateSignature::verify(data, signature, SoftwareUpdateSignature::builtInPublicKey()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t mode = input.takeByte() % 4;
    const QByteArray rest = input.rest();
    const QByteArray key = signingKeyPem();

    switch (mode) {
    case 0: {
        const QList<QByteArray> parts = rest.split('\0');
        const QByteArray givenKey = parts.value(0);
        const QByteArray signature = parts.value(1);
        const QByteArray archive = parts.mid(2).join('\0');
        requireSoundCheck(archive, signature, givenKey);
        requireSoundCheck(archive, signature, key);
        FUZZ_REQUIRE(!SoftwareUpdateSignature::verify(archive, signature, SoftwareUpdateSignature::builtInPublicKey()));
        break;
    }
    case 1: {
        const QByteArray signature = signatureOf(rest);
        FUZZ_REQUIRE(SoftwareUpdateSignature::verify(rest, signature, key));
        FUZZ_REQUIRE(SoftwareUpdateSignature::verify(rest, signature.toBase64() + '\n', key));
        requireSoundCheck(rest, signature, key);
        QByteArray changed = signature;
        changed[qsizetype(rest.size() % 64)] = char(changed[qsizetype(rest.size() % 64)] ^ 0x10);
        FUZZ_REQUIRE(!SoftwareUpdateSignature::verify(rest, changed, key));
        // The file the download left, checked the same.
        const QString path = fuzzsupport::scratchFolder() + QStringLiteral("/update.zip");
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly) && file.write(rest) == rest.size());
        file.close();
        Error error;
        FUZZ_REQUIRE(SoftwareUpdateSignature::verifyFile(path, signature, key, &error) && error.isNull());
        FUZZ_REQUIRE(!SoftwareUpdateSignature::verifyFile(path, changed, key, &error) && !error.isNull());
        break;
    }
    case 2: {
        // The archive is fixed; the signature file is the real one in
        // Base64, cut into lines as tools write it (the next byte: 0 for
        // one line, else the line's length), with whatever the fuzzer puts
        // before and after it.
        const QByteArray archive = QByteArrayLiteral("PK\x05\x06 an update archive");
        const QByteArray encoded = signatureOf(archive).toBase64();
        const int column = rest.isEmpty() ? 0 : std::uint8_t(rest.at(0)) % 100;
        QByteArray wrapped;
        for (qsizetype at = 0; at<encoded.size(); at += column> 0 ? column : encoded.size())
            wrapped += (at > 0 ? "\n" : "") + encoded.mid(at, column > 0 ? column : encoded.size());
        const QByteArray text = rest.mid(1);
        const qsizetype cut = text.indexOf('\0');
        const QByteArray before = cut < 0 ? text : text.left(cut);
        const QByteArray after = cut < 0 ? QByteArray() : text.mid(cut + 1);
        const QByteArray signature = before + wrapped + after;
        const bool passed = SoftwareUpdateSignature::verify(archive, signature, key);
        // Blanks and line ends around and between the lines are no part
        // of the signature.
        if (before.trimmed().isEmpty() && after.trimmed().isEmpty() && signature.size() != 64)
            FUZZ_REQUIRE(passed);
        requireSoundCheck(archive, signature, key);
        break;
    }
    default: {
        // A key file made of the fuzzer's bytes between PEM's lines.
        const QByteArray pem = "-----BEGIN PUBLIC KEY-----\n" + rest + "\n-----END PUBLIC KEY-----\n";
        const QByteArray archive = QByteArrayLiteral("an update");
        const QByteArray signature = signatureOf(archive);
        const bool passed = SoftwareUpdateSignature::verify(archive, signature, pem);
        // Only our key's own bytes make a key that passes our signature.
        if (passed)
            FUZZ_REQUIRE(SoftwareUpdateSignature::verify(archive, signature, key));
        requireSoundCheck(archive, signature, pem);
        break;
    }
    }
    return 0;
}
