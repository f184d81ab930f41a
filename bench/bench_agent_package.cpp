// The account agent package at the download's limit of 32 MiB: its
// verification beside a plain SHA-256 of the same bytes (the verification
// hashes the executable once and copies nothing, so the two stay close), and
// its download from the local account service (on a thread of its own) to a
// file.
#include "account_service.h"
#include "await_task.h"
#include "test_certificate_authority.h"

#include "account/account_gateway.h"
#include "account/desktop_agent_package.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <memory>

namespace {

using namespace quillon::account;
using tavelin::test::AccountService;
using tavelin::test::TestCertificateAuthority;

// Hashing and verification both read one in-memory package that is built once, so their throughput
// can be compared directly. The download instead signs a gateway in to a service running on
// another thread and saves a body of the same size to a temporary file. The service must be up and
// g_service set before the benchmarks run, which main sees to.
constexpr qsizetype kPackageBytes = DesktopAgentPackage::kMaxBytes;
const QString kMarker = QStringLiteral("0123456789abcdef0123456789abcdef");

// These are the same 48 bytes that the package's policy carries as upper-case hex in MeshID. In
// base64 they make 64 characters without padding, as 48 divides by 3.
QString benchGroupId()
{
    return QStringLiteral("mesh/tavelin/") + QString::fromLatin1(QByteArray(48, '\x5A').toBase64());
}

// A package of exactly 32 MiB for an origin on port 443, and the digest table that pins it.
struct BenchPackage
{
    BenchPackage()
    {
        const QByteArray group = QByteArray(48, '\x5A').toHex().toUpper();
        const QByteArray policy = "MeshName=Bench\r\nMeshType=2\r\nMeshID=0x" + group + "\r\nServerID="
            + QByteArray(96, 'C') + "\r\nMeshServer=wss://account.example/agent.ashx\r\nTag=" + kMarker.toLatin1() + "\r\n";
        QByteArray executable("MZ");
        // The executable gives way to the policy: a longer policy shortens it and leaves the
        // package's size as it was.
        executable.resize(kPackageBytes - policy.size() - 20);
        // Starts at 2 to keep the "MZ" in front. Each further byte is the low byte of the shifted
        // product: for i = 2, 5308871522 >> 24 is 316, which is stored as 0x3C.
        for (qsizetype i = 2; i < executable.size(); ++i)
            executable[i] = char((i * 2654435761u) >> 24);
        bytes = AccountService::agentPackage(executable, policy);
        // The digest covers the executable alone, not the policy behind it. The key "4" has to
        // match the one BM_VerifyPackage passes to verify().
        digests.insert(QStringLiteral("4"),
                       QString::fromLatin1(QCryptographicHash::hash(executable, QCryptographicHash::Sha256).toHex()));
    }
    QByteArray bytes;
    DesktopAgentDigests digests;
};

const BenchPackage &benchPackage()
{
    // Built on the first call. The benchmarks fetch it ahead of their loops, so filling 32 MiB is
    // not timed.
    static const BenchPackage package;
    return package;
}

void BM_Sha256Alone(benchmark::State &state)
{
    const QByteArray &bytes = benchPackage().bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_Sha256Alone)->Unit(benchmark::kMillisecond);

void BM_VerifyPackage(benchmark::State &state)
{
    const BenchPackage &package = benchPackage();
    // An https address without a port means 443, and the host is the one in the policy's
    // MeshServer line.
    const QUrl origin(QStringLiteral("https://account.example/"));
    for (auto _ : state) {
        const DesktopAgentPackage verified =
            DesktopAgentPackage::verify(package.bytes, origin, benchGroupId(), kMarker, QStringLiteral("4"), package.digests);
        benchmark::DoNotOptimize(verified.executable().data());
    }
    state.SetBytesProcessed(state.iterations() * package.bytes.size());
}
BENCHMARK(BM_VerifyPackage)->Unit(benchmark::kMillisecond);

// The service lives and answers on its own thread.
class ServiceThread
{
public:
    // Returns only after the lambda has finished on the service thread, so origin and groupId are
    // complete when the main thread first reads them.
    ServiceThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([this] {
            // Created inside the lambda so that the service belongs to the thread whose event loop
            // serves it.
            m_service = std::make_unique<AccountService>(m_ca.local());
            if (!m_service->listen())
                qFatal("the account service cannot listen");
            AccountService::User user;
            user.name = QStringLiteral("bench");
            user.password = QStringLiteral("bench-pass-1");
            m_service->addUser(user);
            // The group needs its owner's id, so the user is added first and then read back from
            // the service.
            groupId = m_service->addDeviceGroup(m_service->users().at(0).id, QStringLiteral("Bench"));
            AccountService::Fault body;
            body.kind = AccountService::Fault::Kind::rawBody;
            body.status = 200;
            // The same figure BM_DownloadPackage expects as the size of the saved file.
            body.bodySize = kPackageBytes;
            body.contentType = "application/octet-stream";
            body.times = -1;
            m_service->addFault(QStringLiteral("/meshagents"), body);
            origin = m_service->origin();
        });
    }
    ~ServiceThread()
    {
        // The service is destroyed on its own thread while that event loop still runs; after
        // quit() this blocking call would have nobody to answer it. The wait() then matters
        // because a QThread must not be destroyed while running.
        onThread([this] { m_service.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    QSslCertificate ca() const { return m_ca.caCertificate(); }
    QString origin;
    QString groupId;

private:
    template<typename F>
    void onThread(F f)
    {
        // Blocks the caller until f has run, which is why lambdas may capture locals by reference.
        // Calling it from the service thread itself would deadlock.
        QMetaObject::invokeMethod(&m_context, f, Qt::BlockingQueuedConnection);
    }
    TestCertificateAuthority m_ca;
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<AccountService> m_service;
};

// Points at the object on main's stack and does not own it.
ServiceThread *g_service = nullptr;

void BM_DownloadPackage(benchmark::State &state)
{
    // The gateway gets the test authority's certificate because the service's own certificate
    // comes from that authority. Sign-in happens before the loop and is not timed.
    AccountGateway gateway(QUrl(g_service->origin), {g_service->ca()});
    if (tavelin::test::await(gateway.login(QStringLiteral("bench"), QStringLiteral("bench-pass-1"))) != AccountLogin::signedIn) {
        state.SkipWithError("sign-in failed");
        return;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("TavelinDeviceSetup.exe"));
    for (auto _ : state)
        tavelin::test::await(gateway.downloadDesktopAgent(g_service->groupId, kMarker, QStringLiteral("4"), file));
    if (QFileInfo(file).size() != kPackageBytes)
        state.SkipWithError("the file does not hold the package");
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
// Wall-clock time, because much of the work happens on the service thread and would be missing
// from this thread's CPU time.
BENCHMARK(BM_DownloadPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared after the application, so the service thread is stopped before the application is
    // destroyed.
    ServiceThread service;
    g_service = &service;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
