// Panes that a remote controller must not operate: while the block flag is
// on, pointer and keyboard input to the pane is dropped (and the pane dimmed
// where asked). The flag is checked whenever the pointer enters the pane.
#pragma once

#include "options.h"

#include <QWidget>

#include <memory>

namespace quillon::shell {

using BlockFlag = std::shared_ptr<engine::Observable<bool>>;

// Drops pointer and keyboard input to child (and everything inside it)
// while blocked is on.
class PreventMouseKey : public QWidget
{
    Q_OBJECT

public:
    PreventMouseKey(BlockFlag blocked, QWidget *child, QWidget *parent = nullptr);
    ~PreventMouseKey() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(bool blocked);

    BlockFlag m_blocked;
    int m_listener = -1;
    QWidget *m_child;
    bool m_filtering = false;
};

class RemoteBlock : public QWidget
{
    Q_OBJECT

public:
    // use: the pages' extra condition (canBeBlocked); none means always.
    RemoteBlock(Options &options, BlockFlag block, QWidget *child, bool mask, Options::BlockPredicate use = {},
                QWidget *parent = nullptr);
    ~RemoteBlock() override;

    BlockFlag blockFlag() const { return m_block; }
    // Runs the check now, as on the pointer's entry.
    void checkBlocked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Options &m_options;
    BlockFlag m_block;
    Options::BlockPredicate m_use;
    QWidget *m_maskLayer = nullptr;
    int m_listener = -1;
};

QWidget *preventMouseKeyBuilder(BlockFlag blocked, QWidget *child);
QWidget *buildRemoteBlock(Options &options, BlockFlag block, QWidget *child, bool mask, Options::BlockPredicate use = {});

} // namespace quillon::shell
