// A certificate authority made at run time for local TLS services: its own
// certificate, one for 127.0.0.1 and localhost, and one for another name.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace tavelin::test {

struct IssuedCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

class TestCertificateAuthority
{
public:
    TestCertificateAuthority(); // throws std::runtime_error when libcrypto fails
    // One per process: making the keys is the costly part.
    static const TestCertificateAuthority &shared();

    QSslCertificate caCertificate() const { return m_ca; }
    QByteArray caPem() const { return m_ca.toPem(); }
    // For IP 127.0.0.1 and the name localhost.
    const IssuedCertificate &local() const { return m_local; }
    // For "other.tavelin.test" only.
    const IssuedCertificate &otherName() const { return m_other; }

private:
    QSslCertificate m_ca;
    IssuedCertificate m_local;
    IssuedCertificate m_other;
};

} // namespace tavelin::test
