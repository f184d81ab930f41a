// The platform's folder picker behind a small interface: pages ask the
// window's picker (FolderPicker::of), tests file a FakeFolderPicker that
// answers as they script it.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace quillon::engine {

class Engine;

class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    // The folder the user chose; none when the picker was cancelled.
    // initialFolder empty: the picker's own choice.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title, QString initialFolder) = 0;

    // The picker filed in the engine's registry, else the system's, made and
    // filed on first use. parent: the window the system's picker belongs to.
    static FolderPicker &of(Engine &engine, QWidget *parent = nullptr);
};

// The system's folder dialog, window-modal over parent.
class QtFolderPicker : public FolderPicker
{
public:
    explicit QtFolderPicker(QWidget *parent = nullptr) : m_parent(parent) {}
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString initialFolder) override;

private:
    QWidget *m_parent;
};

// Records every request and answers the scripted choice (none: cancelled).
class FakeFolderPicker : public FolderPicker
{
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString initialFolder) override;

    std::optional<QString> answer;
    QStringList titles;
    QStringList initialFolders;
};

} // namespace quillon::engine
