// SPDX-License-Identifier: GPL-3.0-or-later
// The signature check under a system policy that forbids MD5 to the rest of the process.
//
// OPENSSL_CONF is pointed, before OpenSSL reads its configuration, at a file whose default
// properties ask for FIPS implementations, which OpenSSL's default provider does not offer:
// after that, MD5 (and everything else) can no longer be fetched from the default library
// context. The verifier works in a context of its own and must not notice.
#include "server/serviceendpoint.h"
#include "server/signatureverifier.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace {

const QByteArray kPolicy = "openssl_conf = openssl_init\n"
                           "[openssl_init]\n"
                           "alg_section = algorithm_sect\n"
                           "[algorithm_sect]\n"
                           "default_properties = fips=yes\n";

} // namespace

class TestSignaturePolicy : public QObject
{
    Q_OBJECT

private slots:
    void verifiesWhereThePolicyForbidsMd5();
};

void TestSignaturePolicy::verifiesWhereThePolicyForbidsMd5()
{
    // The policy is in force for the process: the default context has no MD5.
    QVERIFY(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1);
    EVP_MD *md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    QVERIFY2(md5 == nullptr, "the test policy did not take effect");
    EVP_MD_free(md5);

    const QByteArray text = R"({"request":"v=2.0.1","response":{"code":0,"version":"2.0.2"}})";
    QProcess openssl; // a process of its own, with the machine's usual configuration
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("OPENSSL_CONF");
    openssl.setProcessEnvironment(environment);
    openssl.start("openssl", {"dgst", "-md5", "-sign", TARNWICK_TEST_DATA "/server/development-private-key.pem"});
    QVERIFY(openssl.waitForStarted());
    openssl.write(text);
    openssl.closeWriteChannel();
    QVERIFY(openssl.waitForFinished());
    const QByteArray signature = openssl.readAllStandardOutput();
    QCOMPARE(signature.size(), 128);

    const SignatureVerifier verifier(ServiceEndpoint::builtIn().publicKeyPem);
    QVERIFY(verifier.isValid());
    QVERIFY(verifier.verify(text, signature));
    QVERIFY(!verifier.verify(text + ' ', signature));
}

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    QFile policy(dir.filePath("openssl.cnf"));
    if (!policy.open(QIODevice::WriteOnly) || policy.write(kPolicy) != kPolicy.size())
        return 1;
    policy.close();
    qputenv("OPENSSL_CONF", QFile::encodeName(policy.fileName()));
    TestSignaturePolicy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signaturepolicy.moc"
