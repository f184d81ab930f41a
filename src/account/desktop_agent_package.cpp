/*
 * Takes a downloaded agent apart from its end: 16 trailer bytes, a 4-byte length, the policy text,
 * and the executable in front of them. verify() checks the layout first, then parses the policy
 * into a map, compares it with the expected group, marker and server, and hashes the executable
 * last. Each step relies on the bounds proved by the one before, so their order matters. A failed
 * check leaves by exception, so no partly checked package is returned.
 */
#include "account/desktop_agent_package.h"

#include "account/account_errors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

namespace quillon::account {

namespace {

struct PinnedAgentDigest
{
    const char *architecture;
    const char *digest;
};

constexpr PinnedAgentDigest kPinnedAgentDigests[] = {
#include "agent_digests.inc"
};

// The one way out for refusals, so the caller gets the same error whichever check failed.
[[noreturn]] void refuseAgentPackage()
{
    throw DesktopEnrollmentError(DesktopEnrollmentFailure::installer);
}

QString sha256Hex(QByteArrayView bytes)
{
    return DesktopAgentPackage::hex(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// The group id's key as the 96 upper-case hex digits of its 48 bytes; empty when it is no such key.
QString expectedAgentGroup(const QString &groupId)
{
    // Without a slash lastIndexOf() gives -1, and mid(0) takes the whole id.
    const QString key = groupId.mid(groupId.lastIndexOf(u'/') + 1);
    QByteArray base64 = key.toLatin1();
    // The key is base64 with "@" for "+" and "$" for "/"; the standard alphabet is restored before
    // decoding.
    base64.replace('@', '+').replace('$', '/');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // 64 base64 characters of 6 bits are exactly 48 bytes, so a padded or shortened key fails.
    if (key.size() != 64 || !decoded || decoded.decoded.size() != 48)
        return {};
    return QString::fromLatin1(decoded.decoded.toHex()).toUpper();
}

bool isServerId(const QString &value)
{
    if (value.size() != 96)
        return false;
    for (const QChar c : value) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

const DesktopAgentDigests &desktopAgentDigests()
{
    // Built at the first call and then shared. If an architecture appeared twice, the later row
    // would win.
    static const DesktopAgentDigests table = [] {
        DesktopAgentDigests digests;
        for (const PinnedAgentDigest &row : kPinnedAgentDigests)
            digests.insert(QString::fromLatin1(row.architecture), QString::fromLatin1(row.digest));
        return digests;
    }();
    return table;
}

QString DesktopAgentPackage::hex(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QString out(bytes.size() * 2, Qt::Uninitialized);
    QChar *to = out.data();
    for (const char c : bytes) {
        // A plain char may be signed: 0xb9 would be negative and index outside the digits. As
        // unsigned it gives 11 and 9, "b9".
        const auto b = static_cast<unsigned char>(c);
        *to++ = QLatin1Char(digits[b >> 4]);
        *to++ = QLatin1Char(digits[b & 15]);
    }
    return out;
}

DesktopAgentPackage DesktopAgentPackage::verify(QByteArrayView bytes, const QUrl &origin, const QString &groupId,
                                                const QString &marker, const QString &architecture,
                                                const DesktopAgentDigests &digests)
{
    const qsizetype n = bytes.size();
    // The minimum size also makes the reads at n - 16 and n - 20 below stay inside the data.
    if (n < kMinBytes || bytes[0] != 'M' || bytes[1] != 'Z')
        refuseAgentPackage();
    if (hex(bytes.sliced(n - 16)) != QLatin1String(kTrailer))
        refuseAgentPackage();
    const auto *lengthBytes = reinterpret_cast<const unsigned char *>(bytes.data() + n - 20);
    // Big-endian: the bytes 00 00 01 2c give 300. Widening before the shift keeps a high first
    // byte from overflowing int.
    const quint32 length = (quint32(lengthBytes[0]) << 24) | (quint32(lengthBytes[1]) << 16)
        | (quint32(lengthBytes[2]) << 8) | quint32(lengthBytes[3]);
    // Leaves at least kMinBytes for the executable: with n = 10000 the policy may have at most
    // 5884 bytes. The arithmetic is signed, so a small n gives a negative limit and is refused.
    if (length == 0 || length > kMaxPolicyBytes || qsizetype(length) > n - 20 - kMinBytes)
        refuseAgentPackage();
    const qsizetype policyStart = n - 20 - qsizetype(length);
    const QByteArrayView policyBytes = bytes.sliced(policyStart, length);

    // A byte-order mark stays a character of the first key, as any other would.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString policy = decoder(policyBytes);
    // The decoder replaces invalid bytes and goes on, so its error flag has to be read before the
    // text is used.
    if (decoder.hasError())
        throw AccountFormatError("The agent policy is not valid UTF-8.");

    static const QSet<QString> allowedKeys{
        QStringLiteral("MeshName"),    QStringLiteral("MeshType"),       QStringLiteral("MeshID"),
        QStringLiteral("ServerID"),    QStringLiteral("MeshServer"),     QStringLiteral("Tag"),
        QStringLiteral("displayName"), QStringLiteral("description"),    QStringLiteral("companyName"),
        QStringLiteral("image"),       QStringLiteral("foregroundColor"), QStringLiteral("backgroundColor"),
        QStringLiteral("translation"),
    };
    QMap<QString, QString> values;
    for (const QStringView line : QStringView(policy).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        // Refuses a line without "=" (-1) as well as one with an empty key (0). The split is at
        // the first "=", so a value may hold more of them.
        if (equals < 1)
            refuseAgentPackage();
        const QString key = line.first(equals).toString();
        const QStringView value = line.sliced(equals + 1);
        // A repeated key is refused, so no line can override an earlier one. A lone CR or LF
        // survives the split at CRLF and is caught here.
        if (!allowedKeys.contains(key) || values.contains(key) || value.contains(u'\r') || value.contains(u'\n')
            || value.contains(QChar(u'\0')))
            refuseAgentPackage();
        values.insert(key, value.toString());
    }

    const QString group = expectedAgentGroup(groupId);
    if (group.isEmpty())
        refuseAgentPackage();
    // QUrl::host() gives an IPv6 address without brackets; "::1" becomes "[::1]" again.
    QString host = origin.host();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const int port = origin.port(443);
    const QString server = values.value(QStringLiteral("MeshServer"));
    // On port 443 the policy may name the port or omit it; on 8443, for example, it must name it.
    const bool serverAllowed = server == QStringLiteral("wss://%1:%2/agent.ashx").arg(host).arg(port)
        || (port == 443 && server == QStringLiteral("wss://%1/agent.ashx").arg(host));
    // A missing key reads as an empty string and fails its comparison. Tag needs the extra test: a
    // missing one would equal an empty marker.
    if (values.value(QStringLiteral("MeshType")) != QLatin1String("2")
        || values.value(QStringLiteral("MeshID")) != QStringLiteral("0x") + group
        || values.value(QStringLiteral("Tag")) != marker || marker.isEmpty() || !serverAllowed
        || !isServerId(values.value(QStringLiteral("ServerID"))))
        refuseAgentPackage();

    // The hash covers only the bytes before the policy, so one pinned digest fits every group and
    // marker.
    const QByteArrayView executable = bytes.first(policyStart);
    const QString executableHash = sha256Hex(executable);
    const auto pinned = digests.constFind(architecture);
    if (pinned == digests.constEnd() || executableHash != *pinned)
        refuseAgentPackage();

    DesktopAgentPackage package;
    package.m_executable = executable;
    package.m_executableHash = executableHash;
    package.m_policy = policy;
    package.m_policyHash = sha256Hex(policyBytes); // the policy's own UTF-8 bytes
    return package;
}

} // namespace quillon::account
