// Loads a core build for a test: the stand-in core or the test core.
#pragma once

#include "await_task.h"
#include "fake_core.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <memory>

namespace tavelin::test {

// Builds the path from the file name alone: "quillon_fake" becomes TAVELIN_LIBRARY_DIR
// "/libquillon_fake.so". The macro must be a string literal, because it is joined to "/lib" at
// compile time.
inline QString libraryPath(const char *name)
{
    return QStringLiteral(TAVELIN_LIBRARY_DIR "/lib") + QLatin1String(name) + QStringLiteral(".so");
}


// The message of what f throws; empty when it throws nothing.
template<typename F>
QString failureText(F &&f)
{
    // Exceptions not derived from std::exception pass through to the caller. One whose what() is
    // empty gives the same result as no exception.
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

class FakeCore
{
public:
    FakeCore()
        : library(libraryPath("quillon_fake"))
    {
        if (!library.load())
            qFatal("cannot load the test core: %s", qPrintable(library.errorString()));
        // A QLibrary leaves its library loaded when it is destroyed, so an earlier FakeCore in the
        // same process may have left scripts and recorded calls behind.
        reset();
    }

    void reset() { fn<fake_core_reset_fn>("fake_core_reset")(); }
    void script(const char *op, const QByteArray &json) { fn<fake_core_script_fn>("fake_core_script")(op, json.constData()); }
    QJsonArray calls() { return QJsonDocument::fromJson(fn<fake_core_calls_fn>("fake_core_calls")()).array(); }
    QJsonArray callsOf(const QString &op)
    {
        QJsonArray out;
        for (const auto &call : calls()) {
            if (call[QStringLiteral("op")].toString() == op)
                out.append(call);
        }
        return out;
    }
    int syncFrees() { return fn<fake_core_sync_frees_fn>("fake_core_sync_frees")(); }
    int externalReleases() { return fn<fake_core_external_releases_fn>("fake_core_external_releases")(); }

    quillon::QuillonWire::SymbolLookup lookup() { return quillon::QuillonWire::lookupIn(library); }

    QLibrary library;

private:
    template<typename F>
    F fn(const char *name)
    {
        // Nothing checks the cast: F must be the true signature of the export called name, and the
        // export must exist, since resolve() returns null for an unknown symbol.
        return reinterpret_cast<F>(library.resolve(name));
    }
};

// An engine with its binding over a given core build.
struct BoundEngine
{
    explicit BoundEngine(quillon::QuillonWire::SymbolLookup lookup)
        : binding(engine, std::move(lookup))
    {
    }
    // Must stay declared before binding, which is constructed from it and has to be destroyed
    // first.
    quillon::engine::Engine engine;
    quillon::QuillonImpl binding;
};

} // namespace tavelin::test
