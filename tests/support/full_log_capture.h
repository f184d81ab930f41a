// Every log line of the app and of the core while it lives, for tests that
// look for what must never be logged.
#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace tavelin::test {

// The app's lines (debug included, each after its category) and what the
// core writes to the standard error stream.
class FullLogCapture
{
public:
    FullLogCapture()
    {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&FullLogCapture::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("tavelin.*.debug=true"));
        if (m_errors.open()) {
            std::fflush(stderr);
            m_savedStderr = ::dup(STDERR_FILENO);
            ::dup2(m_errors.handle(), STDERR_FILENO);
        }
    }
    ~FullLogCapture() { stop(); }
    // Everything captured so far; capturing ends.
    QString text()
    {
        stop();
        return m_lines.join(QLatin1Char('\n'));
    }

private:
    void stop()
    {
        if (!s_lines)
            return;
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
        if (m_savedStderr >= 0) {
            std::fflush(stderr);
            ::dup2(m_savedStderr, STDERR_FILENO);
            ::close(m_savedStderr);
            m_savedStderr = -1;
            QFile errors(m_errors.fileName());
            if (errors.open(QIODevice::ReadOnly))
                m_lines.append(QString::fromUtf8(errors.readAll()));
        }
    }
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines)
            s_lines->append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
    }
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    QTemporaryFile m_errors;
    int m_savedStderr = -1;
};

} // namespace tavelin::test
