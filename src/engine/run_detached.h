// Starts a task nobody waits for; a failure is logged, never lost silently.
#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace quillon::engine {

// category: the log of the folder that started it; the line reads
// "<what> failed: <the failure's text>".
inline QCoro::Task<void> runDetachedTask(QCoro::Task<void> task, QString what, QMessageLogger::CategoryFunction category)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(category).noquote() << what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(category).noquote() << what + QStringLiteral(" failed: unknown error");
    }
}

} // namespace quillon::engine
