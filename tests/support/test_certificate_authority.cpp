/*
 * Builds a throwaway certificate hierarchy in memory: a self-signed CA and two server certificates
 * signed by it, one for the loopback address and localhost, one for another host name. The
 * constructor makes the CA first, because each server certificate takes its issuer name, key
 * identifier and signature from it. OpenSSL does the generating, and the results cross into Qt's
 * certificate and key types as PEM text. Callers share a single instance through shared(), so the
 * keys are generated once per process.
 */
#include "test_certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tavelin::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test CA: ") + what);
}

Key makeKey()
{
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// The issuer in the context is what lets a value such as "keyid" be looked up, so for a
// self-signed certificate it is the certificate itself.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA, for which issuerKey is the certificate's own key and
// altNames is not read.
Cert makeCertificate(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey, long serial,
                     const char *altNames)
{
    Cert cert(X509_new(), &X509_free);
    check(cert != nullptr, "certificate");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour back tolerates small clock differences; the end is seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Tavelin tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // "hash" is computed from the public key, which must already be set. The "keyid" of issued
        // certificates is copied from this extension.
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last, as the signature covers all the fields and extensions set above.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing");
    return cert;
}

QByteArray certificatePem(X509 *cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, size);
}

QByteArray keyPem(EVP_PKEY *key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace

// Built on first use; if construction throws, the next call tries again.
const TestCertificateAuthority &TestCertificateAuthority::shared()
{
    static const TestCertificateAuthority ca;
    return ca;
}

TestCertificateAuthority::TestCertificateAuthority()
{
    Key caKey = makeKey();
    Cert ca = makeCertificate(caKey.get(), "Tavelin test CA", nullptr, caKey.get(), 1, nullptr);
    m_ca = QSslCertificate(certificatePem(ca.get()), QSsl::Pem);
    // Serials differ per run so that no client cache mixes two runs' CAs.
    const long serial = long(reinterpret_cast<quintptr>(this) & 0xffffff) + 2;
    auto issue = [&](const char *commonName, const char *altNames, long number) {
        Key key = makeKey();
        Cert cert = makeCertificate(key.get(), commonName, ca.get(), caKey.get(), number, altNames);
        return IssuedCertificate{QSslCertificate(certificatePem(cert.get()), QSsl::Pem),
                                 QSslKey(keyPem(key.get()), QSsl::Ec, QSsl::Pem)};
    };
    // Low address bits of 0x10 give serials 18 and 19; the smallest possible is 2, so neither
    // equals the CA's 1.
    m_local = issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost", serial);
    m_other = issue("other.tavelin.test", "DNS:other.tavelin.test", serial + 1);
    check(!m_ca.isNull() && !m_local.certificate.isNull() && !m_local.key.isNull(), "PEM reading");
}

} // namespace tavelin::test
