// Starts a task nobody waits for; a failure is logged, never lost silently.
#pragma once

#include "session/session_log.h"

#include "bridge/core_call_error.h"

#include <QCoroTask>

namespace quillon::session {

// category: the log of the folder that started it.
inline QCoro::Task<void> runDetachedTask(QCoro::Task<void> task, QString what = QStringLiteral("a session task"),
                                         QMessageLogger::CategoryFunction category = &lcSession)
{
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(category).noquote() << what + QStringLiteral(" failed: ") + errorText(std::current_exception());
    }
}

} // namespace quillon::session
