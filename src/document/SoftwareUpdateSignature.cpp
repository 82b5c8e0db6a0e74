/*
 * Checks an Ed25519 signature over a complete archive with OpenSSL. verifyFile reads the file and
 * passes its bytes to verify, which normalizes the signature, loads the PEM key and runs the
 * check. Every step that fails ends in false, so true means the signature matched under the given
 * key. No state outlives a call.
 */
#include "SoftwareUpdateSignature.h"

#include "LocalizedStrings.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// Archives larger than this are no update of ours.
const qint64 MaximumArchiveBytes = qint64(1) << 30;

// Deleters for OpenSSL's C objects, so that the early returns in verify() release whatever was
// already made.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

QByteArray SoftwareUpdateSignature::builtInPublicKey()
{
    return QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\n"
                             "MCowBQYDK2VwAyEARYYBrM+Mxmqb2gSyaZ4Ap2EaeMIhNUuDBvj8KJwYCtw=\n"
                             "-----END PUBLIC KEY-----\n");
}

bool SoftwareUpdateSignature::verify(const QByteArray& data, const QByteArray& signature,
                                     const QByteArray& publicKeyPem)
{
    QByteArray raw = signature;
    // The length tells the two forms apart: 64 raw bytes take 88 Base64 characters (86 without
    // padding), so valid Base64 of a signature never measures 64.
    if (raw.size() != 64) {
        // Base64, on one line or in lines as tools write it (base64 and
        // openssl break it every 76 and 64 characters): blanks and line
        // ends are no part of it, anything else outside Base64 is refused.
        QByteArray text;
        text.reserve(signature.size());
        for (const char c : signature)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
                text.append(c);
        // A decoding error yields an empty array, which the size test below refuses.
        raw = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    }
    if (raw.size() != 64 || publicKeyPem.isEmpty() || publicKeyPem.size() > 64 * 1024)
        return false;
    // The BIO reads the PEM bytes in place, so they must outlive it. The 64 KiB limit above keeps
    // the cast to int exact.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    if (!bio)
        return false;
    const std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return false;
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing; OpenSSL rejects a named digest
    // here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match; 0 and negative values are failures, so the result must not be used as
    // a plain truth value.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size()),
                            reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()))
        == 1;
}

bool SoftwareUpdateSignature::verifyFile(const QString& archivePath, const QByteArray& signature,
                                         const QByteArray& publicKeyPem, Error* error)
{
    QFile file(archivePath);
    bool verified = false;
    // Ed25519 is checked in one call over the whole message, so the file is read into memory at
    // once; the size limit of 1 GiB bounds that. An unreadable or larger file gives the same error
    // as a wrong signature.
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumArchiveBytes)
        verified = verify(file.readAll(), signature, publicKeyPem);
    if (!verified && error)
        *error =
            Error::make(Error::CocoaErrorDomain, -1,
                        LocalizedStrings::localizedString(QStringLiteral("The update is not signed by its maker.")),
                        LocalizedStrings::localizedString(
                            QStringLiteral("Its signature does not match; nothing of it was installed.")));
    return verified;
}
