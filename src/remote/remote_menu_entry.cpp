/*
 * Makes menu buttons that each send one command to the session core and then dismiss the menu.
 * Both public functions go through keyEntry and differ only in label and call; the call runs
 * detached, so the dismissal does not wait for its outcome.
 */
#include "remote/remote_menu_entry.h"

#include "remote/remote_log.h"

#include "bridge/platform_ffi.h"
#include "bridge/quillon_impl.h"
#include "engine/engine.h"
#include "ui/menu_entry.h"
#include "ui/translate.h"

namespace quillon::remote {

namespace {

// Nobody awaits this task, so a failure is caught and logged here. The what pointer is read after
// the wait and must outlive it, as string literals do.
QCoro::Task<void> menuEntryDetached(QCoro::Task<void> call, const char *what)
{
    try {
        co_await std::move(call);
    } catch (const std::exception &e) {
        qCWarning(lcRemote) << what << "failed:" << e.what();
    }
}

std::shared_ptr<shell::MenuEntryButton> keyEntry(engine::Engine &engine, const QString &key, std::function<void(QuillonImpl &)> send,
                                                 std::function<void()> dismissFunc)
{
    // The entry keeps this bare pointer and uses it on click, so the engine must outlive the
    // entry.
    engine::Engine *e = &engine;
    auto entry = std::make_shared<shell::MenuEntryButton>(
        shell::MenuEntryButton::text(shell::translate(engine, key)),
        [e, send, dismissFunc] {
            send(PlatformFFI::instance(*e).ffiBind());
            if (dismissFunc)
                dismissFunc();
        },
        QMargins(8, 0, 5, 0), true);
    return entry;
}

} // namespace

std::shared_ptr<shell::MenuEntryButton> RemoteMenuEntry::insertCtrlAltDel(engine::Engine &engine, QString sessionId, std::function<void()> dismissFunc)
{
    return keyEntry(
        engine, QStringLiteral("Insert Ctrl + Alt + Del"),
        [sessionId](QuillonImpl &core) { menuEntryDetached(core.sessionCtrlAltDel(sessionId), "sessionCtrlAltDel"); }, std::move(dismissFunc));
}

std::shared_ptr<shell::MenuEntryButton> RemoteMenuEntry::insertLock(engine::Engine &engine, QString sessionId, std::function<void()> dismissFunc)
{
    return keyEntry(
        engine, QStringLiteral("Insert Lock"),
        [sessionId](QuillonImpl &core) { menuEntryDetached(core.sessionLockScreen(sessionId), "sessionLockScreen"); }, std::move(dismissFunc));
}

} // namespace quillon::remote
