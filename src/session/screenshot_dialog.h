// What the user does with a screenshot of the peer's display: save it to a
// file, copy it, or drop it. The file is chosen through SaveFileDialog, so
// that tests choose or cancel without a native dialog.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillon::engine {
class Engine;
}

namespace quillon::session {

class SaveFileDialog
{
public:
    virtual ~SaveFileDialog() = default;
    // The chosen path; none when the user cancels.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString fileName, QStringList allowedExtensions) = 0;

    // The window's: the one filed in its registry, else the system's.
    static SaveFileDialog &of(engine::Engine &engine);
};

// The system's save-file dialog.
class SystemSaveFileDialog : public SaveFileDialog
{
public:
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString fileName, QStringList allowedExtensions) override;
};

// The screenshot dialog's tag in the session's dialog manager.
inline constexpr const char *kScreenshotDialogTag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";

// "screenshot_" + seconds since 1970 + ".png", at the window's clock.
QString screenshotFileName(engine::Engine &engine);

} // namespace quillon::session
