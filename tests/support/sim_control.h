// The stand-in core's test control (quillon/simulator.h) from a test.
#pragma once

#include "core_fixture.h"

#include <quillon/simulator.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

namespace tavelin::test {

class SimControl
{
public:
    SimControl()
        : m_core(libraryPath("quillon"))
    {
        if (!m_core.load())
            qFatal("cannot load the stand-in core: %s", qPrintable(m_core.errorString()));
        m_control = reinterpret_cast<quillon_sim_control_fn>(m_core.resolve("quillon_sim_control"));
        m_free = reinterpret_cast<quillon_sim_free_fn>(m_core.resolve("quillon_sim_free"));
    }

    QJsonObject operator()(const QJsonObject &request)
    {
        char *answer = m_control(QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
        const QJsonObject out = QJsonDocument::fromJson(answer).object();
        m_free(answer);
        return out;
    }

private:
    QLibrary m_core;
    quillon_sim_control_fn m_control = nullptr;
    quillon_sim_free_fn m_free = nullptr;
};

} // namespace tavelin::test
