// The core library as the Linux program loads it: by absolute path from the
// program's own folder (or its lib folder), never through the search path.
#pragma once

#include <QLibrary>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace tavelin::runner {

class CoreLibrary
{
public:
    static constexpr char kFileName[] = "libquillon.so";

    // Where the core is looked for, in order.
    static QStringList candidatePaths(const QString &programFolder);

    // Loads the first candidate that exists. On failure, error() holds the
    // text to print and the program ends with 1.
    bool load(const QString &programFolder);
    QString error() const { return m_error; }
    QLibrary &library() { return m_library; }

    // The core's start-up decision: nullopt when the core handled this start
    // itself, else the texts to append to the entry arguments.
    std::optional<std::vector<std::string>> startupTexts();
    bool installationDisabled();
    // The application name, or the default when the core reports none.
    QString appName();

private:
    QLibrary m_library;
    QString m_error;
    QFunctionPointer m_mainArgs = nullptr;
    QFunctionPointer m_freeArgs = nullptr;
};

// The folder of the running executable.
QString programFolder();

} // namespace tavelin::runner
