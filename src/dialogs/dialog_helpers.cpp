/*
 * Builds the dialogs' shared labels, progress line and spinner, turns exceptions into text for the
 * user and reaches the core binding through the engine's PlatformFFI instance.
 */
#include "dialogs/dialog_helpers.h"

#include "bridge/core_call_error.h"
#include "bridge/platform_ffi.h"

#include <QPainter>

namespace quillon::dialogs {

QuillonImpl &coreOf(engine::Engine &engine)
{
    return PlatformFFI::instance(engine).ffiBind();
}

QLabel *dialogTitle(const QString &text)
{
    auto *title = plainText(text, 20);
    title->setObjectName(QStringLiteral("dialogTitle"));
    return title;
}

QLabel *plainText(const QString &text, int pixelSize, bool selectable)
{
    // No parent is set here: the caller owns the label until a layout or a parent takes it.
    auto *label = new QLabel(text);
    // Left to itself, QLabel guesses the format and could render text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (pixelSize > 0) {
        QFont font = label->font();
        font.setPixelSize(pixelSize);
        label->setFont(font);
    }
    if (selectable)
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QProgressBar *progressLine()
{
    auto *bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("progress"));
    // Equal bounds of 0 put a QProgressBar in its busy mode, with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->hide();
    return bar;
}

shell::DialogButtonOptions outlined()
{
    shell::DialogButtonOptions options;
    options.isOutline = true;
    return options;
}

QString failureText(const std::exception &error)
{
    // A CoreCallError carries its own message; for other exceptions what() is read as UTF-8.
    if (const auto *core = dynamic_cast<const CoreCallError *>(&error))
        return core->message();
    return QString::fromUtf8(error.what());
}

ProgressSpinner::ProgressSpinner(QWidget *parent)
    : shell::ArcSpinner({.size = 28, .penWidth = 3, .inset = 3, .stepDegrees = 12, .intervalMs = 30, .colour = QColor::fromRgb(0x2C8CFF)},
                        parent)
{
    setObjectName(QStringLiteral("spinner"));
}

} // namespace quillon::dialogs
