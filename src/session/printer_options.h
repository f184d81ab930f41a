// This computer's printers and the stored choice of what to do with a print
// job the peer sends.
#pragma once

#include <QString>
#include <QStringList>

namespace quillon {
class QuillonImpl;
namespace engine {
class Engine;
}
} // namespace quillon

namespace quillon::session {

// The printers the core lists, without the app's own virtual printer.
QStringList getPrinterNames(engine::Engine &engine, QuillonImpl &core);

struct PrinterOptions
{
    // "dismiss", "" (the default printer) or "selected" (printerName).
    QString action;
    QStringList printerNames;
    QString printerName;

    // Reads the stored choice; a chosen printer that is gone falls back to
    // the first printer and the default-printer action, stored at once.
    static PrinterOptions load(engine::Engine &engine, QuillonImpl &core);
};

inline constexpr const char *kPrinterJobActionOption = "printer-incomming-job-action"; // spelt so in stored settings
inline constexpr const char *kPrinterSelectedNameOption = "printer-selected-name";
inline constexpr const char *kPrinterDialogSaveOption = "allow-printer-dialog-save";
inline constexpr const char *kPrinterAutoPrintOption = "allow-printer-auto-print";

} // namespace quillon::session
