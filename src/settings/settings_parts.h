// What the settings folder hands the shell: the settings tab's page.
#pragma once

namespace quillon::shell {
struct AppParts;
}

namespace quillon::settings {

void addSettingsParts(shell::AppParts &parts);

} // namespace quillon::settings
