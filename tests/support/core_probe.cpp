// Loads the stand-in core in a process of its own and prints what it reads:
// the tests use it to see what survives a restart and what a build fixes.
#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: core_probe LIBRARY OPTION_KEY\n");
        return 2;
    }
    QLibrary core(QString::fromLocal8Bit(argv[1]));
    if (!core.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(core.errorString()));
        return 1;
    }
    quillon::engine::Engine engine;
    quillon::QuillonImpl api(engine, quillon::QuillonWire::lookupIn(core));
    const QString key = QString::fromLocal8Bit(argv[2]);
    const QJsonObject out{
        {QStringLiteral("option"), api.mainGetOptionSync(key)},
        {QStringLiteral("buildin"), api.mainGetBuildinOption(key)},
        {QStringLiteral("fixed"), api.mainIsOptionFixed(key)},
        {QStringLiteral("incoming_only"), api.isIncomingOnly()},
        {QStringLiteral("outgoing_only"), api.isOutgoingOnly()},
        {QStringLiteral("custom_client"), api.isCustomClient()},
        {QStringLiteral("disable_settings"), api.isDisableSettings()},
        {QStringLiteral("app_name"), api.mainGetAppNameSync()},
    };
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    return 0;
}
