// A shown window with its own bridge object over a core build (the stand-in
// core or the test core), its dialogs drawn over it: the dialogs' tests open
// their dialogs here until the settings pages that open them exist.
#pragma once

#include "platform_fixture.h"

#include "bridge/platform_ffi.h"
#include "ui/custom_alert_dialog.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <memory>

namespace tavelin::test {

struct DialogWindow
{
    quillon::engine::Engine engine;
    std::shared_ptr<ScriptedFacts> facts = std::make_shared<ScriptedFacts>();
    std::shared_ptr<quillon::PlatformFFI> ffi;
    QWidget window;
    std::unique_ptr<quillon::shell::OverlayDialogManager> manager;

    // Over the stand-in core.
    DialogWindow() { start(libraryPath("quillon"), nullptr); }
    // Over the test core, which is reset once the window has started.
    explicit DialogWindow(FakeCore &core) { start(libraryPath("quillon_fake"), &core); }

    // The callers of the dialogs still open resume now, while the engine
    // they read is alive, not in a later test.
    ~DialogWindow()
    {
        manager->dismissAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The open dialog on top; null when none is.
    quillon::shell::CustomAlertDialog *dialog() const
    {
        quillon::shell::CustomAlertDialog *top = nullptr;
        for (auto *dialog : window.findChildren<quillon::shell::CustomAlertDialog *>()) {
            if (dialog->isVisible())
                top = dialog;
        }
        return top;
    }

    template<typename T>
    T *find(const QString &name = {}) const
    {
        auto *open = dialog();
        return open ? open->findChild<T *>(name) : nullptr;
    }

    // Clicks the open dialog's button of that text key.
    bool click(const QString &key) const
    {
        auto *button = find<QAbstractButton>(key);
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    QStringList toasts() const
    {
        QStringList texts;
        for (auto *toast : window.findChildren<QLabel *>(QStringLiteral("toast")))
            texts << toast->text();
        return texts;
    }

    QString tr(const QString &key) { return quillon::shell::translate(engine, key); }

private:
    void start(const QString &library, FakeCore *core)
    {
        ffi = quillon::PlatformFFI::install(engine, library, facts);
        if (core)
            scriptStartup(*core);
        await(ffi->init(QStringLiteral("main")));
        if (!ffi->isInitialized())
            qFatal("the bridge object did not initialise");
        if (core)
            core->reset();
        quillon::shell::useCoreTranslations(engine);
        quillon::shell::setRootOverlay(engine, &window);
        manager = std::make_unique<quillon::shell::OverlayDialogManager>(engine);
        window.resize(720, 640);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the dialog window did not become active");
    }
};

} // namespace tavelin::test
