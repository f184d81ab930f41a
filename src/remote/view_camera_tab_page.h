// The camera window: a ConnectionTabPage whose tabs show peers' cameras,
// and the window's root around it.
#pragma once

#include "remote/connection_tab_page.h"

namespace quillon::remote {

// A camera window's kind: camera pages, its own log name, no relative mouse
// mode and no tab entries that act on the peer's machine.
WindowKindTraits viewCameraKind();

class ViewCameraTabPage : public ConnectionTabPage
{
    Q_OBJECT

public:
    ViewCameraTabPage(engine::Engine &engine, QJsonObject arguments, QObject *parent = nullptr);
};

class DesktopViewCameraScreen : public QWidget
{
    Q_OBJECT

public:
    DesktopViewCameraScreen(engine::Engine &engine, const QJsonObject &arguments, const SessionFrameBuilder &frameBuilder,
                            QWidget *parent = nullptr);

    ViewCameraTabPage *tabPage() const { return m_tabPage; }

private:
    ViewCameraTabPage *m_tabPage = nullptr;
};

} // namespace quillon::remote
