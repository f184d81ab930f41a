// The terminal folder's log category, and the info line the terminal
// window's parts write to it.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcTerminal)

namespace quillon::terminal {

void termWindowLog(const QString &text);

} // namespace quillon::terminal
