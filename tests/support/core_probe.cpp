// Loads the stand-in core in a process of its own and works through its
// exports: the tests use it to see what survives a restart, what a build
// fixes, and what several processes sharing one store folder do to it.
//
//   core_probe LIBRARY OPTION_KEY          what this process reads (JSON): the key's
//                                          global, local and user-default values, the build
//   core_probe LIBRARY --set KEY VALUE     sets an option, prints what it reads back
//   core_probe LIBRARY --set-store FAMILY KEY VALUE
//                                          writes "option" (global), "local", "user_default", "ui", "ab-cache" or
//                                          "group-cache" (KEY unused) as another process would
//   core_probe LIBRARY --account           the stored sign-in: token, user and both caches
//   core_probe LIBRARY --set-many PREFIX N sets PREFIX0..PREFIX<N-1> to v0..v<N-1>
//   core_probe LIBRARY --many KEY...      each key's global, local and user-default values, in one object
//   core_probe LIBRARY --options           prints every option the core hands out
//   core_probe LIBRARY --ui-option KEY     prints a UI option (family "ui" of --set-store sets one)
//   core_probe LIBRARY --load-wait-set KEY VALUE
//                                          reads the options, prints "loaded", waits
//                                          for a line on its input, then sets KEY
//   core_probe LIBRARY --unlock-pin        prints the unlock PIN or the error
//   core_probe LIBRARY --printers          prints the printer names the core lists
//   core_probe LIBRARY --identity          this device's ID and one-time password
//   core_probe LIBRARY --installed         whether this copy counts as installed, and where
//   core_probe LIBRARY --set-unlock-pin PIN
//   core_probe LIBRARY --file-limit BYTES ...
//                                          runs the rest with files limited to BYTES
//   core_probe LIBRARY --when-told ...     prints "ready", waits for a line on its
//                                          input, then runs the rest
#include "await_task.h"

#include "bridge/quillon_impl.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

using tavelin::test::await;

namespace {

void print(const QJsonObject &out)
{
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QString arg(const QStringList &args, int i)
{
    return i < args.size() ? args[i] : QString();
}

int run(quillon::QuillonImpl &api, QLibrary &core, QStringList args)
{
    const QString command = arg(args, 0);
    if (command == QLatin1String("--file-limit")) {
        // Writes beyond the limit fail with EFBIG, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{arg(args, 1).toULongLong(), arg(args, 1).toULongLong()};
        setrlimit(RLIMIT_FSIZE, &limit);
        return run(api, core, args.mid(2));
    }
    if (command == QLatin1String("--when-told")) {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        return run(api, core, args.mid(1));
    }
    if (command == QLatin1String("--set")) {
        await(api.mainSetOption(arg(args, 1), arg(args, 2)));
        print({{QStringLiteral("option"), api.mainGetOptionSync(arg(args, 1))}});
        return 0;
    }
    if (command == QLatin1String("--set-store")) {
        const QString family = arg(args, 1);
        const QString key = arg(args, 2);
        const QString value = arg(args, 3);
        if (family == QLatin1String("option"))
            await(api.mainSetOption(key, value));
        else if (family == QLatin1String("local"))
            await(api.mainSetLocalOption(key, value));
        else if (family == QLatin1String("user_default"))
            await(api.mainSetUserDefaultOption(key, value));
        else if (family == QLatin1String("ui"))
            await(api.setLocalUiOption(key, value));
        else if (family == QLatin1String("ab-cache"))
            await(api.mainSaveAb(value.toUtf8()));
        else if (family == QLatin1String("group-cache"))
            await(api.mainSaveGroup(value));
        else
            return 2;
        return 0;
    }
    if (command == QLatin1String("--account")) {
        print({
            {QStringLiteral("access_token"), api.mainGetLocalOption(QStringLiteral("access_token"))},
            {QStringLiteral("user_info"), api.mainGetLocalOption(QStringLiteral("user_info"))},
            {QStringLiteral("ab_cache"), await(api.mainLoadAb())},
            {QStringLiteral("group_cache"), await(api.mainLoadGroup())},
        });
        return 0;
    }
    if (command == QLatin1String("--set-many")) {
        const int count = arg(args, 2).toInt();
        for (int i = 0; i < count; ++i)
            await(api.mainSetOption(arg(args, 1) + QString::number(i), QStringLiteral("v%1").arg(i)));
        return 0;
    }
    if (command == QLatin1String("--ui-option")) {
        std::printf("%s\n", qPrintable(api.getLocalUiOption(arg(args, 1))));
        return 0;
    }
    if (command == QLatin1String("--many")) {
        QJsonObject out;
        for (const QString &key : args.mid(1))
            out.insert(key, QJsonObject{{QStringLiteral("option"), api.mainGetOptionSync(key)},
                                        {QStringLiteral("local"), api.mainGetLocalOption(key)},
                                        {QStringLiteral("user_default"), api.mainGetUserDefaultOption(key)}});
        print(out);
        return 0;
    }
    if (command == QLatin1String("--options")) {
        std::printf("%s\n", qPrintable(await(api.mainGetOptions())));
        return 0;
    }
    if (command == QLatin1String("--load-wait-set")) {
        await(api.mainGetOptions());
        std::printf("loaded\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        await(api.mainSetOption(arg(args, 1), arg(args, 2)));
        std::printf("done\n");
        return 0;
    }
    if (command == QLatin1String("--printers")) {
        print({{QStringLiteral("printers"), api.mainGetPrinterNames()}});
        return 0;
    }
    if (command == QLatin1String("--identity")) {
        print({{QStringLiteral("id"), await(api.mainGetMyId())}, {QStringLiteral("password"), await(api.mainGetTemporaryPassword())}});
        return 0;
    }
    if (command == QLatin1String("--installed")) {
        print({{QStringLiteral("installed"), api.mainIsInstalled()}, {QStringLiteral("path"), api.installInstallPath()}});
        return 0;
    }
    if (command == QLatin1String("--unlock-pin")) {
        try {
            print({{QStringLiteral("pin"), api.mainGetUnlockPin()}});
        } catch (const std::exception &error) {
            print({{QStringLiteral("error"), QString::fromUtf8(error.what())}});
        }
        return 0;
    }
    if (command == QLatin1String("--set-unlock-pin")) {
        print({{QStringLiteral("result"), api.mainSetUnlockPin(arg(args, 1))}});
        return 0;
    }
    if (command.startsWith(QLatin1String("--"))) {
        std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
        return 2;
    }
    auto disableInstallation = reinterpret_cast<quillon_is_disable_installation_fn>(core.resolve("quillon_is_disable_installation"));
    auto runnerAppName = reinterpret_cast<get_quillon_app_name_fn>(core.resolve("get_quillon_app_name"));
    uint16_t name[512] = {};
    const bool named = runnerAppName && runnerAppName(name, 512) == 0;
    const QString key = command;
    print({
        {QStringLiteral("option"), api.mainGetOptionSync(key)},
        {QStringLiteral("local"), api.mainGetLocalOption(key)},
        {QStringLiteral("user_default"), api.mainGetUserDefaultOption(key)},
        {QStringLiteral("buildin"), api.mainGetBuildinOption(key)},
        {QStringLiteral("fixed"), api.mainIsOptionFixed(key)},
        {QStringLiteral("incoming_only"), api.isIncomingOnly()},
        {QStringLiteral("outgoing_only"), api.isOutgoingOnly()},
        {QStringLiteral("custom_client"), api.isCustomClient()},
        {QStringLiteral("disable_settings"), api.isDisableSettings()},
        {QStringLiteral("disable_installation"), api.isDisableInstallation()},
        {QStringLiteral("app_name"), api.mainGetAppNameSync()},
        // What the runner reads before any window exists.
        {QStringLiteral("runner_disable_installation"), disableInstallation && disableInstallation() != 0},
        {QStringLiteral("runner_app_name"), named ? QString::fromUtf16(reinterpret_cast<const char16_t *>(name)) : QString()},
    });
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: core_probe LIBRARY OPTION_KEY | COMMAND ...\n");
        return 2;
    }
    QLibrary core(QString::fromLocal8Bit(argv[1]));
    if (!core.load()) {
        std::fprintf(stderr, "%s\n", qPrintable(core.errorString()));
        return 1;
    }
    quillon::engine::Engine engine;
    quillon::QuillonImpl api(engine, quillon::QuillonWire::lookupIn(core));
    return run(api, core, app.arguments().mid(2));
}
