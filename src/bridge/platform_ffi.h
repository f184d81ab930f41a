// The window's bridge object: opens the core in this engine, builds the
// engine's binding, tells the core who this window is, and runs the
// handlers of the app-wide events. One per engine, filed in its registry.
#pragma once

#include "quillon_impl.h"
#include "system_facts.h"

#include <quillon/wire_types.h>

#include <QByteArrayView>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLibrary;

namespace quillon {

namespace engine {
class Engine;
}

class PlatformFFI : public std::enable_shared_from_this<PlatformFFI>
{
public:
    // A handler gets the event object; the event's handling waits for it.
    using Handler = std::function<QCoro::Task<void>(const QJsonObject &event)>;

    // The file name of the core library on this system.
    static QString coreLibraryName();

    // Files the engine's bridge object. libraryPath names the core library
    // (the runner's folder plus coreLibraryName() in the program); facts
    // default to the running system's. Throws std::logic_error when the
    // engine has one already.
    static std::shared_ptr<PlatformFFI> install(engine::Engine &engine, QString libraryPath,
                                                std::shared_ptr<SystemFacts> facts = {});
    // The engine's bridge object; made on first use with the core library
    // beside the program.
    static PlatformFFI &instance(engine::Engine &engine);

    ~PlatformFFI();
    PlatformFFI(const PlatformFFI &) = delete;
    PlatformFFI &operator=(const PlatformFFI &) = delete;

    // Prepares the window. Throws only when the core library cannot be
    // opened; a failure after that is logged and the rest is skipped.
    QCoro::Task<void> init(QString appType);

    // Throw std::logic_error before init has set them.
    QuillonImpl &ffiBind() const;
    const QString &appType() const;

    bool isInitialized() const { return m_ffiBind != nullptr; }
    const QString &documentsDir() const { return m_documentsDir; }
    // 0 until init has read it, and on systems that are not Windows.
    int windowsBuildNumber() const { return m_windowsBuildNumber; }

    // App-wide events.
    bool registerEventHandler(const QString &eventName, const QString &handlerName, Handler handler,
                              bool replace = false);
    void unregisterEventHandler(const QString &eventName, const QString &handlerName);
    // True when the event's name had at least one handler; they ran in turn.
    QCoro::Task<bool> tryHandle(QJsonObject event);
    QCoro::Task<void> setEventCallback(Handler callback);
    // Tags of an event's handlers in the order they run.
    QStringList handlerNames(const QString &eventName) const;

    // Frames. The view points into the core's memory and is valid until
    // nextRgba for that display; null when the core has no frame.
    QByteArrayView getRgba(const QString &sessionId, int display, qsizetype byteCount) const;
    uint64_t getRgbaSize(const QString &sessionId, int display);
    void nextRgba(const QString &sessionId, int display);
    // ptr 0 unregisters the display's texture.
    void registerGpuTexture(const QString &sessionId, int display, quintptr ptr);
    void registerPixelbufferTexture(const QString &sessionId, int display, quintptr ptr);

    QString translate(const QString &name, const QString &locale);
    QCoro::Task<QString> getVersion() const;
    // Nothing on this system answers it.
    QCoro::Task<bool> invokeMethod(const QString &method, const QVariant &arguments = {});

    // The user's locale as the platform names it, read once.
    static QString localeName();

private:
    struct Registration
    {
        QString name;
        Handler handler;
    };

    PlatformFFI(engine::Engine &engine, QString libraryPath, std::shared_ptr<SystemFacts> facts);

    QCoro::Task<void> runInitSteps();
    void listenToGlobalEvents();
    static QCoro::Task<void> handleGlobalEvent(std::shared_ptr<PlatformFFI> self, QString text);

    engine::Engine &m_engine;
    QString m_libraryPath;
    std::shared_ptr<SystemFacts> m_facts;
    std::unique_ptr<QLibrary> m_library;

    QString m_documentsDir;
    QHash<QString, QList<Registration>> m_handlers;
    std::unique_ptr<QuillonImpl> m_ffiBind;
    std::optional<QString> m_appType;
    Handler m_fallbackCallback;
    session_get_rgba_fn m_getRgbaFn = nullptr;
    int m_windowsBuildNumber = 0;
};

} // namespace quillon
