// Loads the stand-in core in a process of its own and prints what it reads:
// the tests use it to see what survives a restart and what a build fixes.
//   core_probe LIBRARY OPTION_KEY        the option, its built-in value and the build flags
//   core_probe LIBRARY --set FAMILY KEY VALUE
//                                        writes "option" (global), "local", "ab-cache" or
//                                        "group-cache" (KEY unused) as another process would
//   core_probe LIBRARY --account         the stored sign-in: token, user and both caches
#include "await_task.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <cstdio>

using tavelin::test::await;

namespace {

int set(quillon::QuillonImpl &api, const QString &family, const QString &key, const QString &value)
{
    if (family == QLatin1String("option"))
        await(api.mainSetOption(key, value));
    else if (family == QLatin1String("local"))
        await(api.mainSetLocalOption(key, value));
    else if (family == QLatin1String("ab-cache"))
        await(api.mainSaveAb(value));
    else if (family == QLatin1String("group-cache"))
        await(api.mainSaveGroup(value));
    else
        return 2;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: core_probe LIBRARY OPTION_KEY | --set FAMILY KEY VALUE | --account\n");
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
    if (key == QLatin1String("--set")) {
        if (argc < 6) {
            std::fprintf(stderr, "usage: core_probe LIBRARY --set FAMILY KEY VALUE\n");
            return 2;
        }
        return set(api, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    }
    if (key == QLatin1String("--account")) {
        const QJsonObject out{
            {QStringLiteral("access_token"), api.mainGetLocalOption(QStringLiteral("access_token"))},
            {QStringLiteral("user_info"), api.mainGetLocalOption(QStringLiteral("user_info"))},
            {QStringLiteral("ab_cache"), await(api.mainLoadAb())},
            {QStringLiteral("group_cache"), await(api.mainLoadGroup())},
        };
        std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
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
