// The session's quality figures over the remote view's top right corner,
// while the session's "show-quality-monitor" toggle is on.
#pragma once

#include <QWidget>

#include <memory>

namespace quillon::session {
class QualityMonitorModel;
}

namespace quillon::remote {

class QualityMonitor : public QWidget
{
    Q_OBJECT

public:
    QualityMonitor(std::shared_ptr<session::QualityMonitorModel> model, QWidget *parent);
    ~QualityMonitor() override;

    // Keeps it 10 from the top and right edges of its parent.
    void place();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void modelChanged();

    std::shared_ptr<session::QualityMonitorModel> m_model;
    int m_listener = -1;
};

} // namespace quillon::remote
