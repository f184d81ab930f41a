// A simulated Windows host in a temporary folder for the start-up tests:
// the program's path, the current user's registry and the services.
#pragma once

#include "account/simulated_windows_host.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace tavelin::test {

inline const QString kDesktopExecutable = QStringLiteral("C:\\Program Files\\Tavelin\\tavelin.exe");
// registryKey compares these spellings exactly, case included, as they are plain names in a JSON
// object.
inline const QString kPreferenceKey = QStringLiteral("HKCU:\\Software\\Tavelin\\Desktop");
inline const QString kRunKey = QStringLiteral("HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// The state is one JSON file shared with the simulated host. The accessors read it again on each
// call, so a test sees the file as it is at that moment.
class StartupHost
{
public:
    explicit StartupHost(QJsonObject state = {}, const QString &executable = kDesktopExecutable)
    {
        // Other entries under host are kept, but an executable given in state gives way to the
        // argument.
        QJsonObject host = state.value(QStringLiteral("host")).toObject();
        host.insert(QStringLiteral("executable"), executable);
        state.insert(QStringLiteral("host"), host);
        write(state);
        windows = std::make_shared<quillon::account::SimulatedWindowsHost>(path());
    }

    QString path() const { return m_dir.filePath(QStringLiteral("host.json")); }
    void write(const QJsonObject &state) const
    {
        QFile file(path());
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(state).toJson());
    }
    // Changes one top-level entry of the state.
    void set(const QString &name, const QJsonValue &value) const
    {
        // The old value is replaced whole, not merged: setting registry drops the keys it held
        // before.
        QJsonObject state = read();
        state.insert(name, value);
        write(state);
    }
    QJsonObject read() const
    {
        QFile file(path());
        // A file that cannot be opened gives an empty object, so the lookups below answer with
        // empty values, just as for an entry that is absent.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QJsonArray journal() const { return read().value(QStringLiteral("journal")).toArray(); }
    QJsonObject registryKey(const QString &key) const
    {
        return read().value(QStringLiteral("registry")).toObject().value(key).toObject();
    }
    QJsonObject service(const QString &name) const
    {
        return read().value(QStringLiteral("services")).toObject().value(name).toObject();
    }

    std::shared_ptr<quillon::account::SimulatedWindowsHost> windows;

private:
    // Deletes its folder with this object, so a copy of windows kept longer is left without its
    // file.
    QTemporaryDir m_dir;
};

} // namespace tavelin::test
