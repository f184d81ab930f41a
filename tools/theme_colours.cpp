// The workspace theme's colours, for the check scripts that look for them in
// screen grabs: one "THEME ROLE rrggbb" line per colour, light then dark.
#include "ui/desktop_workspace.h"

#include <cstdio>

using quillon::shell::WorkspaceColorScheme;

int main()
{
    for (const WorkspaceColorScheme *s : {&WorkspaceColorScheme::lightScheme(), &WorkspaceColorScheme::darkScheme()}) {
        const char *theme = s->dark ? "dark" : "light";
        const struct
        {
            const char *role;
            const QColor &color;
        } roles[] = {
            {"primary", s->primary},
            {"on-primary", s->onPrimary},
            {"primary-container", s->primaryContainer},
            {"on-primary-container", s->onPrimaryContainer},
            {"surface", s->surface},
            {"on-surface", s->onSurface},
            {"on-surface-variant", s->onSurfaceVariant},
            {"outline", s->outline},
            {"canvas", s->canvas},
            {"positive-text", s->positiveText},
            {"positive-container", s->positiveContainer},
        };
        for (const auto &r : roles)
            std::printf("%s %s %06x\n", theme, r.role, r.color.rgb() & 0xFFFFFFu);
    }
    return 0;
}
