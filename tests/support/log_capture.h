// Records the log lines written while it lives (and passes them on).
#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

namespace tavelin::test {

// Installs itself as Qt's message handler for its lifetime and puts the previous one back at the
// end. The handler finds its object through one static pointer, which the destructor sets to null,
// so only one capture may live at a time.
class LogCapture
{
public:
    LogCapture()
    {
        // Set before the handler is installed, so the first message that reaches it already finds
        // its capture.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that begin with prefix.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                ++n;
        }
        return n;
    }
    bool contains(const QString &prefix) const { return count(prefix) > 0; }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *capture = s_current) {
            {
                QMutexLocker lock(&capture->m_mutex);
                capture->m_lines.append(message);
            }
            // The lock has ended here, so the earlier handler may log or read this capture without
            // a deadlock on the non-recursive mutex.
            if (capture->m_previous)
                capture->m_previous(type, context, message);
        }
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace tavelin::test
