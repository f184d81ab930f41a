/*
 * Lets the user choose a folder through a Qt dialog, or answers from a script. The picker is
 * looked up in the engine's registry, so one filed before the first request replaces the dialog.
 */
#include "folder_picker.h"

#include "engine.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QPointer>

#include <chrono>

namespace quillon::engine {

FolderPicker &FolderPicker::of(Engine &engine, QWidget *parent)
{
    // Once a picker is filed, parent is ignored: it counts only for the call that creates the Qt
    // picker.
    if (auto picker = engine.registry().find<FolderPicker>())
        return *picker;
    return *engine.registry().put<FolderPicker>(std::make_shared<QtFolderPicker>(parent));
}

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title, QString initialFolder)
{
    QWidget *parent = m_parent ? m_parent : QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, initialFolder);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const std::optional<int> result = co_await qCoro(dialog.data(), &QFileDialog::finished, std::chrono::milliseconds(-1));
    // The dialog dies with its parent window, which can happen during the wait; the QPointer is
    // then null and the request counts as cancelled.
    if (!dialog)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (!result || *result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.first();
}

QCoro::Task<std::optional<QString>> FakeFolderPicker::pickFolder(QString title, QString initialFolder)
{
    titles.append(title);
    initialFolders.append(initialFolder);
    co_return answer;
}

} // namespace quillon::engine
