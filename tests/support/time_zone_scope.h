// Local time follows TZ while a scope lives; the previous TZ comes back after.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace tavelin::test {

class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char *zone) : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    QByteArray m_previous;
    bool m_had;
};

} // namespace tavelin::test
