// Pieces the dialogs of this folder share: the title, plain texts, the
// progress line and spinner, outlined buttons and the text of a failure.
#pragma once

#include "ui/arc_spinner.h"
#include "ui/msg_box.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include <exception>

namespace quillon {
class QuillonImpl;
}
namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

// The window's binding; throws std::logic_error before the window is initialised.
QuillonImpl &coreOf(engine::Engine &engine);

// A dialog's title (shown as given).
QLabel *dialogTitle(const QString &text);
// Word-wrapped plain text; pixelSize 0 keeps the font's size.
QLabel *plainText(const QString &text, int pixelSize = 0, bool selectable = false);
// An indeterminate progress line, hidden until shown.
QProgressBar *progressLine();

shell::DialogButtonOptions outlined();

// What a failure says to the user: the core's own message, else the text.
QString failureText(const std::exception &error);

// The spinning indicator that stands in for a button while a dialog waits.
class ProgressSpinner : public shell::ArcSpinner
{
public:
    explicit ProgressSpinner(QWidget *parent = nullptr);
};

} // namespace quillon::dialogs
