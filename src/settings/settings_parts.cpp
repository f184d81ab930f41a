/*
 * Fills in the struct the shell passes with the settings page, the install page and the update
 * flow; no page is built until one is called for.
 */
#include "settings/settings_parts.h"

#include "settings/desktop_setting_page.h"
#include "settings/install_page.h"
#include "settings/update_download.h"
#include "shell/app_parts.h"

namespace quillon::settings {

void addSettingsParts(shell::AppParts &parts)
{
    parts.settingsPage = makeDesktopSettingPage;
    parts.installPage = [](engine::Engine &engine, const shell::DesktopTabWindow &window, QWidget *parent) -> QWidget * {
        return new InstallPage(engine, window, parent);
    };
    parts.handleUpdate = handleUpdate;
}

} // namespace quillon::settings
