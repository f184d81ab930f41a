/*
 * Shows a text with "Cancel" and "OK" through the overlay manager; the buttons and the keyboard
 * paths share the same two closures, and each closes the dialog with an empty result, so the
 * user's answer reaches the caller only through action.
 */
#include "dialogs/common_confirm_dialog.h"

#include "dialogs/dialog_helpers.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"

namespace quillon::dialogs {

void CommonConfirmDialog(shell::OverlayDialogManager &dialogManager, const QString &content, std::function<void()> action)
{
    engine::Engine *engine = &dialogManager.engine();
    dialogManager.show([engine, content, action](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        auto ok = [close, action] {
            // Closing comes first so action can show a dialog of its own; an empty std::function
            // would throw when called, hence the test.
            close(std::nullopt);
            if (action)
                action();
        };
        auto *text = plainText(content, 15);
        text->setObjectName(QStringLiteral("confirmText"));
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        shell::CustomAlertDialog::Setup setup;
        setup.content = text;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), ok)};
        setup.onSubmit = ok;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    });
}

} // namespace quillon::dialogs
