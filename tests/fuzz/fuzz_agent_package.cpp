// The downloaded agent package: its layout, policy lines and digest check.
// Seeds are packages as the local account service builds them (its synthetic
// agent builds, pinned by the program's table) for an origin on port 4443.
#include "fuzz_support.h"

#include "account/account_errors.h"
#include "account/desktop_agent_package.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

using namespace quillon::account;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavelin::fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QUrl origin(QStringLiteral("https://127.0.0.1:4443/"));
    static const QString group = QStringLiteral("mesh/tavelin/@@@@$$$$Aw4ZJC86RVBbZnF8h5KdqLO@ydTf6vUACxYhLDdCTVhjbnmEj5qlsLvG");
    static const QString marker = QStringLiteral("0123456789abcdef0123456789abcdef");
    for (const char *architecture : {"3", "4", "43"}) {
        try {
            const DesktopAgentPackage package =
                DesktopAgentPackage::verify(bytes, origin, group, marker, QString::fromLatin1(architecture));
            // A view into the input, followed by the policy, its length and the trailer.
            FUZZ_CHECK(package.executable().data() == bytes.data());
            const QByteArray policy = package.policy().toUtf8();
            FUZZ_CHECK(package.executable().size() + policy.size() + 20 == bytes.size());
            FUZZ_CHECK(package.executable().size() >= DesktopAgentPackage::kMinBytes);
            FUZZ_CHECK(package.executableHash() == desktopAgentDigests().value(QString::fromLatin1(architecture)));
            FUZZ_CHECK(package.policyHash()
                       == QString::fromLatin1(QCryptographicHash::hash(policy, QCryptographicHash::Sha256).toHex()));
            FUZZ_CHECK(package.policy().contains(QStringLiteral("\r\nTag=") + marker + QStringLiteral("\r\n"))
                       || package.policy().startsWith(QStringLiteral("Tag=") + marker));
        } catch (const DesktopEnrollmentError &error) {
            FUZZ_CHECK(error.failure == DesktopEnrollmentFailure::installer);
        } catch (const AccountFormatError &) {
            // a policy that is not UTF-8
        }
    }
    return 0;
}
