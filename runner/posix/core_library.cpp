/*
 * Finds the core library near the program, loads it and wraps its C exports in Qt and standard
 * types. load has to succeed before startupTexts, which calls the two function pointers resolved
 * there without checking them. The other exports are optional: they are looked up at each call,
 * and a missing one gives a default answer.
 */
#include "core_library.h"

#include "startup_logic.h"

#include <quillon/wire_types.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tavelin::runner {

// For /opt/tavelin/bin this gives /opt/tavelin/bin/libquillon.so, then
// /opt/tavelin/lib/libquillon.so.
QStringList CoreLibrary::candidatePaths(const QString &programFolder)
{
    const QDir folder(programFolder);
    return {folder.absoluteFilePath(QLatin1String(kFileName)),
            QDir::cleanPath(folder.absoluteFilePath(QStringLiteral("../lib/") + QLatin1String(kFileName)))};
}

bool CoreLibrary::load(const QString &programFolder)
{
    m_error.clear();
    const QStringList candidates = candidatePaths(programFolder);
    QString path;
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        m_error = QStringLiteral("Failed to load libquillon.so.");
        return false;
    }
    // NB: an absolute file name makes QLibrary hand dlopen that exact path.
    m_library.setFileName(path);
    // The choice is final: if the first existing file does not load, the second candidate is not
    // tried.
    if (!m_library.load()) {
        m_error = QStringLiteral("Failed to load libquillon.so.");
        return false;
    }
    m_mainArgs = m_library.resolve("quillon_core_main_args");
    if (!m_mainArgs) {
        m_error = QStringLiteral("Failed to get quillon_core_main.");
        return false;
    }
    // Required as well, because the texts are allocated by the core and must be released by it.
    m_freeArgs = m_library.resolve("free_c_args");
    if (!m_freeArgs) {
        m_error = QStringLiteral("Failed to get free_c_args.");
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> CoreLibrary::startupTexts()
{
    const auto mainArgs = reinterpret_cast<quillon_core_main_args_fn>(m_mainArgs);
    const auto freeArgs = reinterpret_cast<free_c_args_fn>(m_freeArgs);
    int32_t count = 0;
    char **texts = mainArgs(&count);
    if (!texts)
        return std::nullopt;
    std::vector<std::string> result;
    // Copied before the core frees its array. A null entry becomes an empty text, so the later
    // ones keep their positions.
    for (int32_t i = 0; i < count; ++i)
        result.emplace_back(texts[i] ? texts[i] : "");
    freeArgs(texts, count);
    return result;
}

bool CoreLibrary::installationDisabled()
{
    // A core without this export counts as allowing installation.
    const auto fn = reinterpret_cast<quillon_is_disable_installation_fn>(m_library.resolve("quillon_is_disable_installation"));
    return fn && fn() != 0;
}

QString CoreLibrary::appName()
{
    const QString fallback = QString::fromUtf8(kDefaultAppName.data(), kDefaultAppName.size());
    const auto fn = reinterpret_cast<get_quillon_app_name_fn>(m_library.resolve("get_quillon_app_name"));
    if (!fn)
        return fallback;
    constexpr int32_t kLength = 512;
    uint16_t buffer[kLength] = {};
    if (fn(buffer, kLength) != 0)
        return fallback;
    // A name that fills the buffer without a terminator is cut at its end.
    qsizetype length = 0;
    // The bound is tested first: 512 units without a zero stop at length 512, and buffer[512] is
    // never read.
    while (length < kLength && buffer[length] != 0)
        ++length;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

QString programFolder()
{
    // The link names the real executable, even when the program was started through PATH or a
    // symbolic link.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(exe).absolutePath();
}

} // namespace tavelin::runner
