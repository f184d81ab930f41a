#include "settings/settings_parts.h"

#include "settings/desktop_setting_page.h"
#include "shell/app_parts.h"

namespace quillon::settings {

void addSettingsParts(shell::AppParts &parts)
{
    parts.settingsPage = makeDesktopSettingPage;
}

} // namespace quillon::settings
