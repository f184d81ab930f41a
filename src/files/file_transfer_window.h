// The file-transfer window: one tab per peer, each page with this
// computer's pane, the peer's pane and the session's job list. Files
// dropped from the desktop on the peer's pane are uploaded to its folder.
// The window's tabs, calls and closing are the session windows' own
// (remote/connection_tab_page.h), without the parts of windows that show a
// peer's screen.
#pragma once

#include "remote/connection_tab_page.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractScrollArea;
class QLabel;
class QPushButton;

namespace quillon::files {

class FileManagerView;
class JobController;
struct JobProgress;

// A job's bar: the finished share, its percentage and, once reported, the speed.
class JobProgressBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 20;

    explicit JobProgressBar(QWidget *parent = nullptr);
    void setProgress(double fraction, const QString &percent, const QString &speed);
    double fraction() const { return m_fraction; }
    QString text() const { return m_speed.isEmpty() ? m_percent : m_percent + QLatin1Char(' ') + m_speed; }
    QSize sizeHint() const override { return {120, 20}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction = 0;
    QString m_percent;
    QString m_speed;
};

// One row of the job list.
class JobRow : public QWidget
{
    Q_OBJECT

public:
    JobRow(engine::Engine &engine, QWidget *parent = nullptr);
    void setJob(JobProgress job);

    qint64 jobId() const { return m_id; }
    // The path as the row shows it.
    QString pathText() const;
    QString statusText() const;
    // Why the job failed, shown under its status; empty unless it did.
    QString reasonText() const;
    // Null unless a transfer is in progress.
    JobProgressBar *progressBar() const;
    QPushButton *resumeButton() const { return m_resume; }
    QPushButton *deleteButton() const { return m_delete; }
    // The icon: "delete" for deletions, else "arrow" turned left for a download.
    QString iconName() const { return m_icon; }
    int iconQuarterTurns() const { return m_iconTurns; }

    std::function<void()> onResume;
    std::function<void()> onDelete;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();

    engine::Engine &m_engine;
    qint64 m_id = 0;
    QString m_icon;
    int m_iconTurns = 0;
    QLabel *m_iconLabel = nullptr;
    QWidget *m_pathLabel = nullptr;
    QWidget *m_statusLabel = nullptr;
    QWidget *m_reasonLabel = nullptr;
    JobProgressBar *m_bar = nullptr;
    QPushButton *m_resume = nullptr;
    QPushButton *m_delete = nullptr;
};

// The job list of a session: a card saying there is nothing while it is
// empty, else a row per job in the list's order. Rows are widgets only
// while on screen, so a change costs the same at ten jobs as at thousands:
// a changed row is updated only when it is shown.
class JobListView : public QWidget
{
    Q_OBJECT

public:
    JobListView(engine::Engine &engine, JobController &jobs, QWidget *parent = nullptr);
    ~JobListView() override;

    // Jobs in the list, shown or not.
    int rowCount() const;
    // The row showing the job at that index; null while it is out of view.
    JobRow *row(int index) const;
    bool showsEmptyCard() const;
    QAbstractScrollArea *scrollArea() const { return m_scroll; }

private:
    void tableChanged();
    void placeRows();
    void updateRange();
    int pitch() const;
    void deleteAt(int index, qint64 id);

    engine::Engine &m_engine;
    JobController &m_jobs;
    QWidget *m_empty = nullptr;
    QAbstractScrollArea *m_scroll = nullptr;
    int m_rowHeight = 0;
    // The rows' widgets: slot k shows the job at m_first + k, for k below m_shown.
    std::vector<JobRow *> m_rows;
    int m_first = 0;
    int m_shown = 0;
    int m_slots = 0; // as many as the viewport holds
    bool m_rangePending = false;
    int m_listener = -1;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// One tab's page: its own file-transfer session, filed as "ft_" + peer id
// while the page lives, both panes and the job list at 3:3:2.
class FileManagerPage : public QWidget
{
    Q_OBJECT

public:
    FileManagerPage(engine::Engine &engine, const remote::TabArguments &arguments, std::shared_ptr<shell::DesktopTabController> tabController,
                    QWidget *parent = nullptr);
    ~FileManagerPage() override;

    const std::shared_ptr<session::FFI> &ffi() const { return m_ffi; }
    const QString &id() const { return m_id; }
    FileManagerView *localView() const { return m_localView; }
    FileManagerView *remoteView() const { return m_remoteView; }
    // The panes' drop areas, as drops reach them.
    QWidget *localDropArea() const { return m_localDrop; }
    QWidget *remoteDropArea() const { return m_remoteDrop; }
    JobListView *jobList() const { return m_jobList; }

    // Uploads this computer's dropped files and folders to the peer pane's folder.
    QCoro::Task<void> uploadDropped(QList<QUrl> urls);

private:
    void afterFirstFrame();

    engine::Engine &m_engine;
    QString m_id;
    std::weak_ptr<shell::DesktopTabController> m_tabController;
    std::shared_ptr<session::FFI> m_ffi;
    // The page's key of the keep-awake lock; it outlives the page until the session closed.
    std::shared_ptr<char> m_wakeKey = std::make_shared<char>();
    FileManagerView *m_localView = nullptr;
    FileManagerView *m_remoteView = nullptr;
    QWidget *m_localDrop = nullptr;
    QWidget *m_remoteDrop = nullptr;
    JobListView *m_jobList = nullptr;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// The file-transfer window's kind of session window.
remote::WindowKindTraits fileTransferKind();

class FileManagerTabPage : public remote::ConnectionTabPage
{
    Q_OBJECT

public:
    FileManagerTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent = nullptr);
};

// The root of a file-transfer window: the tab frame around the tab page's
// controller, then the tab of the window arguments.
class DesktopFileTransferScreen : public QWidget
{
    Q_OBJECT

public:
    DesktopFileTransferScreen(engine::Engine &engine, const QJsonObject &arguments, const remote::SessionFrameBuilder &frameBuilder,
                              QWidget *parent = nullptr);

    FileManagerTabPage *tabPage() const { return m_tabPage; }

private:
    FileManagerTabPage *m_tabPage = nullptr;
};

} // namespace quillon::files
