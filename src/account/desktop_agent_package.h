// The account service's agent as it is downloaded: the agent executable with
// a policy block, its length and a trailer appended. Only verify() makes a
// package, and only when every policy line is allowed, the policy names this
// service, device group and enrollment, and the executable's SHA-256 equals
// the pinned digest of its architecture.
#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

class QUrl;

namespace quillon::account {

// Architecture identifier ("3", "4", "43") to 64 lower-case hex digits.
using DesktopAgentDigests = QMap<QString, QString>;

// The program's own table, made from src/account/agent_digests.json at build time.
const DesktopAgentDigests &desktopAgentDigests();

class DesktopAgentPackage
{
public:
    static constexpr qsizetype kMinBytes = 4096;
    static constexpr qsizetype kMaxBytes = qsizetype(32) * 1024 * 1024;
    static constexpr qsizetype kMaxPolicyBytes = qsizetype(1024) * 1024;
    static constexpr const char *kTrailer = "b996015880544a19b7f7e9be44914c19";

    // DesktopEnrollmentError(installer) for every refusal; AccountFormatError
    // when the policy is not valid UTF-8. The package's executable is a view
    // into bytes, which must outlive it.
    static DesktopAgentPackage verify(QByteArrayView bytes, const QUrl &origin, const QString &groupId,
                                      const QString &marker, const QString &architecture,
                                      const DesktopAgentDigests &digests = desktopAgentDigests());

    // Lower-case, two digits a byte.
    static QString hex(QByteArrayView bytes);

    QByteArrayView executable() const { return m_executable; }
    QString executableHash() const { return m_executableHash; }
    QString policy() const { return m_policy; }
    QString policyHash() const { return m_policyHash; }

private:
    DesktopAgentPackage() = default;

    QByteArrayView m_executable;
    QString m_executableHash;
    QString m_policy;
    QString m_policyHash;
};

} // namespace quillon::account
