#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>

// Whether a downloaded update is the maker's: an Ed25519 signature of the
// whole archive (the raw 64 bytes, or the same in Base64), checked with
// the maker's public key in PEM form. Nothing of an archive that fails
// this is unpacked.
class SoftwareUpdateSignature {
public:
    // The maker's key, built in; the user default
    // softwareUpdatePublicKey may name another.
    static QByteArray builtInPublicKey();

    static bool verifyFile(const QString& archivePath, const QByteArray& signature, const QByteArray& publicKeyPem,
                           Error* error);
    static bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem);
};
