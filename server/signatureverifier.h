// SPDX-License-Identifier: GPL-3.0-or-later
// Checks RSA signatures (PKCS #1 v1.5 with an MD5 digest) made with the service's key.
#pragma once

#include <QByteArray>
#include <memory>

// Reads a PEM "PUBLIC KEY" block holding an RSA key once, and verifies signatures with it
// through OpenSSL's EVP interface. Everything runs in a library context of the verifier's
// own, with only OpenSSL's default provider loaded and no configuration file read: a system
// policy that forbids MD5 for the rest of the process (TLS included) leaves this one check
// working, and this check changes nothing for the rest of the process.
class SignatureVerifier
{
public:
    explicit SignatureVerifier(const QByteArray &publicKeyPem);
    ~SignatureVerifier();
    SignatureVerifier(const SignatureVerifier &) = delete;
    SignatureVerifier &operator=(const SignatureVerifier &) = delete;

    // False when the key could not be read or is not an RSA key.
    bool isValid() const;
    // True when `signature` is the key owner's signature over `message`; false for every
    // other signature and whenever the key is not valid.
    bool verify(const QByteArray &message, const QByteArray &signature) const;

private:
    struct Crypto;
    std::unique_ptr<Crypto> m_crypto;
};
