// The app's entry as the program calls it.
#include "app/app_parts.h"
#include "shell/app_entry.h"

namespace tavelin {

std::unique_ptr<App> tavelinAppMain(const AppEntry &entry)
{
    quillon::app::installAppParts();
    return quillon::shell::startWindowApp(entry);
}

} // namespace tavelin
