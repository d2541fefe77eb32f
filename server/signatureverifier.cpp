// SPDX-License-Identifier: GPL-3.0-or-later
// Checks RSA signatures (PKCS #1 v1.5 with an MD5 digest) made with the service's key.
//
// EVP_DigestVerify hashes the message with MD5 and compares the DigestInfo that the RSA
// public operation recovers from the signature (RFC 8017 section 8.2.2, EMSA-PKCS1-v1_5).
// The digest, the key decoder and the RSA operation are all fetched from the verifier's own
// OSSL_LIB_CTX.
#include "server/signatureverifier.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

struct SignatureVerifier::Crypto {
    OSSL_LIB_CTX *context = nullptr;
    OSSL_PROVIDER *provider = nullptr;
    EVP_PKEY *key = nullptr;

    ~Crypto()
    {
        EVP_PKEY_free(key);
        if (provider)
            OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(context);
    }
};

namespace {

EVP_PKEY *readRsaPublicKey(OSSL_LIB_CTX *context, const QByteArray &pem)
{
    if (pem.isEmpty())
        return nullptr;
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return nullptr;
    EVP_PKEY *key = PEM_read_bio_PUBKEY_ex(bio, nullptr, nullptr, nullptr, context, nullptr);
    BIO_free(bio);
    if (key && !EVP_PKEY_is_a(key, "RSA")) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

} // namespace

SignatureVerifier::SignatureVerifier(const QByteArray &publicKeyPem)
    : m_crypto(std::make_unique<Crypto>())
{
    m_crypto->context = OSSL_LIB_CTX_new();
    if (m_crypto->context)
        m_crypto->provider = OSSL_PROVIDER_load(m_crypto->context, "default");
    if (m_crypto->provider)
        m_crypto->key = readRsaPublicKey(m_crypto->context, publicKeyPem);
    ERR_clear_error();
}

SignatureVerifier::~SignatureVerifier() = default;

bool SignatureVerifier::isValid() const
{
    return m_crypto->key != nullptr;
}

bool SignatureVerifier::verify(const QByteArray &message, const QByteArray &signature) const
{
    if (!isValid() || signature.isEmpty())
        return false;
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    if (!digest)
        return false;
    EVP_PKEY_CTX *keyContext = nullptr; // owned by `digest`
    bool verified = EVP_DigestVerifyInit_ex(digest, &keyContext, "MD5", m_crypto->context, nullptr,
                                            m_crypto->key, nullptr)
                        == 1
                    && EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1
                    && EVP_DigestVerify(digest, reinterpret_cast<const unsigned char *>(signature.constData()),
                                        std::size_t(signature.size()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        std::size_t(message.size()))
                           == 1;
    EVP_MD_CTX_free(digest);
    // A refused signature leaves entries on this thread's error queue, which Qt's TLS code
    // on the same thread would otherwise read as its own.
    ERR_clear_error();
    return verified;
}
