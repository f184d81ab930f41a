/*
 * Reads the print-job choice kept in the core's local options together with the current printer
 * names. PrinterOptions::load gathers both and repairs a choice whose printer is gone before
 * returning it, while storeLocalOption writes the repair back without load waiting for it.
 */
#include "session/printer_options.h"

#include "session/session_log.h"

#include "bridge/core_platform_forms.h"
#include "bridge/quillon_impl.h"
#include "shell/launch.h"

#include <QCoroTask>

namespace quillon::session {

namespace {

// Key and value are taken by value because the coroutine can outlive the caller's temporaries.
// Failures are logged here, since load drops the task.
QCoro::Task<void> storeLocalOption(QuillonImpl &core, QString key, QString value)
{
    try {
        co_await core.mainSetLocalOption(key, value);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, QString::fromUtf8(e.what()));
    }
}

} // namespace

QStringList getPrinterNames(engine::Engine &engine, QuillonImpl &core)
{
    QString appName = shell::WindowGlobals::of(engine).appName;
    if (appName.isEmpty())
        appName = core.mainGetAppNameSync();
    return forms::parsePrinterNames(core.mainGetPrinterNames(), appName);
}

PrinterOptions PrinterOptions::load(engine::Engine &engine, QuillonImpl &core)
{
    PrinterOptions options;
    options.action = core.mainGetLocalOption(QLatin1String(kPrinterJobActionOption));
    if (options.action != QLatin1String("dismiss") && options.action != QLatin1String("selected"))
        options.action.clear();
    options.printerNames = getPrinterNames(engine, core);
    options.printerName = core.mainGetLocalOption(QLatin1String(kPrinterSelectedNameOption));
    // With printers A and B and a stored choice of C, the result is A with an empty action.
    // Without printers, value(0) gives an empty name.
    if (!options.printerNames.contains(options.printerName) && options.action == QLatin1String("selected")) {
        storeLocalOption(core, QLatin1String(kPrinterJobActionOption), QString());
        options.printerName = options.printerNames.value(0);
        storeLocalOption(core, QLatin1String(kPrinterSelectedNameOption), options.printerName);
        options.action.clear();
    }
    return options;
}

} // namespace quillon::session
