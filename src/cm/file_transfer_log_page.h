// The side page of a file-transfer connection in the connection manager:
// the connection's file log, one card per entry, oldest first. A list view
// over the log with a delegate that paints the cards: a folder transfer
// lists thousands of entries.
#pragma once

#include "cm/cm_file_model.h"

#include <QWidget>

#include <memory>

class QListView;
class QStackedWidget;

namespace quillon::engine {
class Engine;
}

namespace quillon::cm {

// What a card shows, its texts translated; empty texts are left out.
struct CmFileLogCard
{
    CmFileAction action = CmFileAction::none;
    QString actionLabel;
    QString name;
    QString total; // "Total 2.00 MB"
    QString speed; // "Speed 976.56 KB/s"
    QString state; // "Finished", "Skipped", ...
    QString percent; // "50%", with the bar
    double progress = -1; // 0..1 with the bar, else below 0

    static CmFileLogCard of(engine::Engine &engine, const CmFileLog &entry);
};

class FileTransferLogPage : public QWidget
{
    Q_OBJECT

public:
    FileTransferLogPage(engine::Engine &engine, std::shared_ptr<CmFileModel> model, QWidget *parent = nullptr);
    ~FileTransferLogPage() override;

    QListView *list() const { return m_list; }
    bool showsEmptyCard() const;

private:
    void follow();

    engine::Engine &m_engine;
    std::shared_ptr<CmFileModel> m_model;
    std::shared_ptr<CmFileLogList> m_log;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    class CmFileLogListModel *m_listModel = nullptr;
    int m_currentListener = -1;
    int m_revisionListener = -1;
};

} // namespace quillon::cm
