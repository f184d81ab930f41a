/*
 * Ties one engine to the core library: init opens the library, builds the QuillonImpl binding,
 * subscribes to the app-wide event stream and then announces the window to the core. Each stream
 * item is parsed as JSON and offered to the handlers registered under its "name"; when there are
 * none, the fallback callback gets it. Frame size, texture and translation calls go through the
 * binding and throw std::logic_error until it is built, whereas getRgba uses its own function
 * pointer and returns an empty view. The object must be made by install or instance, since the
 * event listener relies on shared ownership.
 */
#include "platform_ffi.h"

#include "bridge_log.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLibrary>
#include <QLocale>

#include <stdexcept>

namespace quillon {

namespace {

const QString kRegistryTag = QStringLiteral("platformFFI");

} // namespace

QString PlatformFFI::coreLibraryName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("libquillon.dll");
#else
    return QStringLiteral("libquillon.so");
#endif
}

PlatformFFI::PlatformFFI(engine::Engine &engine, QString libraryPath, std::shared_ptr<SystemFacts> facts)
    : m_engine(engine)
    , m_libraryPath(std::move(libraryPath))
    , m_facts(facts ? std::move(facts) : SystemFacts::platform())
{
}

// Defined here because the header only forward-declares QLibrary, and destroying its unique_ptr
// needs the complete type.
PlatformFFI::~PlatformFFI() = default;

std::shared_ptr<PlatformFFI> PlatformFFI::install(engine::Engine &engine, QString libraryPath,
                                                  std::shared_ptr<SystemFacts> facts)
{
    if (engine.registry().isRegistered<PlatformFFI>(kRegistryTag))
        throw std::logic_error("PlatformFFI exists already in this engine");
    // The constructor is private, so std::make_shared cannot reach it. The object must be held by
    // a shared_ptr before init runs, or weak_from_this in listenToGlobalEvents would give an empty
    // pointer and every event would be dropped.
    std::shared_ptr<PlatformFFI> ffi(new PlatformFFI(engine, std::move(libraryPath), std::move(facts)));
    return engine.registry().put(std::move(ffi), kRegistryTag);
}

PlatformFFI &PlatformFFI::instance(engine::Engine &engine)
{
    if (auto ffi = engine.registry().find<PlatformFFI>(kRegistryTag))
        return *ffi;
    // The runner has loaded the core from its own folder already.
    return *install(engine, QDir(QCoreApplication::applicationDirPath()).filePath(coreLibraryName()));
}

QuillonImpl &PlatformFFI::ffiBind() const
{
    if (!m_ffiBind)
        throw std::logic_error("The binding of this window is not built: PlatformFFI.init has not succeeded");
    return *m_ffiBind;
}

const QString &PlatformFFI::appType() const
{
    if (!m_appType)
        throw std::logic_error("The app type is not set before PlatformFFI.init");
    return *m_appType;
}

QCoro::Task<void> PlatformFFI::init(QString appType)
{
    m_appType = std::move(appType);
    // A second init finds the module open already; the binding built over
    // it keeps pointing at this QLibrary, so it is never replaced.
    if (!m_library) {
        // The library becomes a member only after it has loaded, so a failed load leaves m_library
        // empty and a later init tries again.
        auto library = std::make_unique<QLibrary>(m_libraryPath);
        if (!library->load())
            throw std::runtime_error(library->errorString().toStdString());
        m_library = std::move(library);
    }
    qCInfo(lcBridge).noquote() << QStringLiteral("initializing FFI ") + *m_appType;
    try {
        // From here on errors end in the log and the caller sees a normal return; isInitialized
        // tells whether the binding was built, not whether the later steps succeeded.
        co_await runInitSteps();
    } catch (...) {
        qCWarning(lcBridge).noquote() << QStringLiteral("initialize failed: ") + errorText(std::current_exception());
    }
}

QCoro::Task<void> PlatformFFI::runInitSteps()
{
    // Looked up before the binding is built, so a library without this export ends the steps with
    // m_ffiBind still empty and isInitialized false.
    auto getRgba = reinterpret_cast<session_get_rgba_fn>(m_library->resolve("session_get_rgba"));
    if (!getRgba)
        throw SymbolLookupError("Failed to lookup symbol 'session_get_rgba'");
    m_getRgbaFn = getRgba;

    try {
        m_documentsDir = m_facts->documentsDir();
    } catch (const std::exception &e) {
        // A missing documents directory does not stop the start: mainInit then gets an empty path.
        m_documentsDir.clear();
        qCWarning(lcBridge).noquote() << QStringLiteral("Failed to get documents directory: ") + QString::fromUtf8(e.what());
    }

    // On a second init the QuillonImpl constructor throws, because its class is already noted in
    // the engine. The throw comes before the assignment, so the first binding stays in place and
    // the steps below do not run again.
    m_ffiBind = std::make_unique<QuillonImpl>(m_engine, QuillonWire::lookupIn(*m_library));
    // Subscribed before the calls below, so that events the core raises while they run already
    // have a listener.
    listenToGlobalEvents();

    QString name = QStringLiteral("unknown");
    try {
        // The order matters when a call fails: if the build number throws, the computer name is
        // not asked for and stays "unknown"; if the name throws, the build number is kept.
        m_windowsBuildNumber = m_facts->windowsBuildNumber();
        name = m_facts->computerName();
    } catch (const std::exception &e) {
        qCWarning(lcBridge).noquote() << QStringLiteral("get windows device info failed: ") + QString::fromUtf8(e.what());
    }
    qCInfo(lcBridge).noquote() << QStringLiteral("_appType:") + *m_appType + QStringLiteral(",info1-id:") + name
                                      + QStringLiteral(",info2-name:") + name + QStringLiteral(",dir:") + m_documentsDir;

    // Hold the binding, not this object's member, across the waits.
    QuillonImpl &bind = *m_ffiBind;
    // A "cm" window gets this extra call, and it is awaited before the four that all windows make.
    if (*m_appType == QLatin1String("cm"))
        co_await bind.cmInit();
    co_await bind.mainDeviceId(name);
    co_await bind.mainDeviceName(name);
    co_await bind.mainSetHomeDir(QString());
    co_await bind.mainInit(m_documentsDir, QString());
}

void PlatformFFI::listenToGlobalEvents()
{
    // Remote windows add their window id to tell their streams apart: window 3 subscribes as
    // "remote,3", while other types use the bare app type.
    QString streamAppType = *m_appType;
    if (streamAppType == QLatin1String("remote"))
        streamAppType += QLatin1Char(',') + QString::number(m_engine.windowId());
    // The port keeps the stream for the life of the engine; the items only
    // reach this object while it exists.
    m_ffiBind->startGlobalEventStream(streamAppType)
        .listen(
            [weak = weak_from_this()](QString text) {
                // The locked pointer moves into the coroutine's self parameter, which keeps this
                // object alive until the handlers have finished, even across their waits.
                if (auto self = weak.lock())
                    handleGlobalEvent(std::move(self), std::move(text));
            },
            [](std::exception_ptr error) {
                qCWarning(lcBridge).noquote() << QStringLiteral("the app-wide event stream failed: ") + errorText(error);
            },
            [] { qCInfo(lcBridge) << "the app-wide event stream ended"; });
}

QCoro::Task<void> PlatformFFI::handleGlobalEvent(std::shared_ptr<PlatformFFI> self, QString text)
{
    try {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw std::runtime_error(parseError.errorString().toStdString());
        if (!document.isObject())
            throw std::runtime_error("an app-wide event must be a JSON object");
        const QJsonObject event = document.object();
        // An exception from a handler leaves through here to the catch below, so the remaining
        // handlers and the fallback are skipped for that event, and the stream goes on with the
        // next one.
        const bool handled = co_await self->tryHandle(event);
        if (!handled && self->m_fallbackCallback) {
            // A copy: the callback may be replaced while it runs.
            const Handler fallback = self->m_fallbackCallback;
            co_await fallback(event);
        }
    } catch (...) {
        qCWarning(lcBridge).noquote() << QStringLiteral("json.decode fail(): ") + errorText(std::current_exception());
    }
}

// The handler name is a tag, unique within one event. A taken tag returns false and keeps the old
// handler unless replace is set; a replacement keeps its place in the running order, and a new tag
// goes to the end.
bool PlatformFFI::registerEventHandler(const QString &eventName, const QString &handlerName, Handler handler,
                                       bool replace)
{
    qCDebug(lcBridge).noquote() << QStringLiteral("registerEventHandler ") + eventName + QLatin1Char(' ') + handlerName;
    auto &table = m_handlers[eventName];
    for (auto &registration : table) {
        if (registration.name != handlerName)
            continue;
        if (!replace)
            return false;
        registration.handler = std::move(handler);
        return true;
    }
    table.append(Registration{handlerName, std::move(handler)});
    return true;
}

void PlatformFFI::unregisterEventHandler(const QString &eventName, const QString &handlerName)
{
    qCDebug(lcBridge).noquote() << QStringLiteral("unregisterEventHandler ") + eventName + QLatin1Char(' ') + handlerName;
    auto it = m_handlers.find(eventName);
    if (it == m_handlers.end())
        return;
    // Removing the last handler leaves an empty list under the event name. tryHandle treats that
    // like an unknown name, so the event goes to the fallback again.
    it->removeIf([&](const Registration &registration) { return registration.name == handlerName; });
}

QStringList PlatformFFI::handlerNames(const QString &eventName) const
{
    QStringList names;
    for (const auto &registration : m_handlers.value(eventName))
        names.append(registration.name);
    return names;
}

QCoro::Task<bool> PlatformFFI::tryHandle(QJsonObject event)
{
    const QJsonValue name = event.value(QLatin1String("name"));
    if (!name.isString())
        co_return false;
    // The handlers of this moment run, whatever they register or remove
    // meanwhile; the copies also keep each handler alive while it runs.
    const QList<Registration> handlers = m_handlers.value(name.toString());
    if (handlers.isEmpty())
        co_return false;
    // Handlers run one after another, each awaited before the next starts. The event is a by-value
    // parameter, so the reference they receive stays valid across their waits.
    for (const auto &registration : handlers)
        co_await registration.handler(event);
    co_return true;
}

QCoro::Task<void> PlatformFFI::setEventCallback(Handler callback)
{
    // An empty callback turns the fallback off, as handleGlobalEvent tests it before each use.
    m_fallbackCallback = std::move(callback);
    co_return;
}

QByteArrayView PlatformFFI::getRgba(const QString &sessionId, int display, qsizetype byteCount) const
{
    if (!m_getRgbaFn)
        return {};
    // The frame export alone takes the session id as NUL-terminated text.
    const QByteArray id = sessionId.toUtf8();
    const uint8_t *data = m_getRgbaFn(id.constData(), display);
    if (!data)
        return {};
    // The core returns only the start of the frame, so the length is the caller's byteCount; it
    // must not exceed the size getRgbaSize reports for the same frame.
    return QByteArrayView(data, byteCount);
}

uint64_t PlatformFFI::getRgbaSize(const QString &sessionId, int display)
{
    return ffiBind().sessionGetRgbaSize(sessionId, static_cast<uint64_t>(display));
}

void PlatformFFI::nextRgba(const QString &sessionId, int display)
{
    ffiBind().sessionNextRgba(sessionId, static_cast<uint64_t>(display));
}

void PlatformFFI::registerGpuTexture(const QString &sessionId, int display, quintptr ptr)
{
    ffiBind().sessionRegisterGpuTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

void PlatformFFI::registerPixelbufferTexture(const QString &sessionId, int display, quintptr ptr)
{
    ffiBind().sessionRegisterPixelbufferTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

QString PlatformFFI::translate(const QString &name, const QString &locale)
{
    return ffiBind().translate(name, locale);
}

QCoro::Task<QString> PlatformFFI::getVersion() const
{
    co_return QCoreApplication::applicationVersion();
}

QCoro::Task<bool> PlatformFFI::invokeMethod(const QString &, const QVariant &)
{
    co_return false;
}

QString PlatformFFI::localeName()
{
    static const QString name = QLocale::system().name();
    return name;
}

} // namespace quillon
