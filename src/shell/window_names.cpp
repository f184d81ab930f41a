/*
 * Maps window kinds to names and titles, sorts Windows build numbers into releases, and lays a
 * thin line along a window's top edge on Windows 10. The build checks come in two forms: one takes
 * a plain number, the other reads it from the engine's PlatformFFI and passes it on.
 * workaroundWindowBorder uses the engine form to decide whether to wrap the content. The wrapper
 * listens to the shared StateGlobal and hides its line while the window is maximized or
 * fullscreen.
 */
#include "window_names.h"

#include "bridge/platform_ffi.h"
#include "bridge/system_facts.h"
#include "shell/state_global.h"
#include "ui/my_theme.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <array>

namespace quillon::shell {

QString windowTypeName(WindowType type)
{
    switch (type) {
    case WindowType::Main:
        return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
        return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
        return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
        return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
        return QStringLiteral("PortForward");
    case WindowType::Terminal:
        return QStringLiteral("Terminal");
    case WindowType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

// A negative index, or one at or above Unknown's own value, becomes Unknown instead of being cast.
WindowType windowTypeFromIndex(int index)
{
    return index >= 0 && index < static_cast<int>(WindowType::Unknown) ? static_cast<WindowType>(index) : WindowType::Unknown;
}

QString getWindowName(QuillonImpl &bind, std::optional<WindowType> windowType)
{
    const QString name = bind.mainGetAppNameSync();
    // A missing type counts as Unknown and, like Main and Terminal, gives the bare application
    // name without a prefix.
    switch (windowType.value_or(WindowType::Unknown)) {
    case WindowType::FileTransfer:
        return QStringLiteral("File Transfer - ") + name;
    case WindowType::ViewCamera:
        return QStringLiteral("View Camera - ") + name;
    case WindowType::PortForward:
        return QStringLiteral("Port Forward - ") + name;
    case WindowType::RemoteDesktop:
        return QStringLiteral("Remote Desktop - ") + name;
    case WindowType::Main:
    case WindowType::Terminal:
    case WindowType::Unknown:
        break;
    }
    return name;
}

QString getWindowNameWithId(const QString &tabLabel, QuillonImpl &bind, std::optional<WindowType> windowType)
{
    return tabLabel + QStringLiteral(" - ") + getWindowName(bind, windowType);
}

WindowsTarget getWindowsTarget(int buildNumber)
{
    // The first match wins, so the thresholds must stay in descending order: 19045 fails 22000 but
    // passes 10240, giving w10. Anything below 6002, zero included, ends as xp.
    if (buildNumber >= 22000)
        return WindowsTarget::w11;
    if (buildNumber >= 10240)
        return WindowsTarget::w10;
    if (buildNumber >= 9600)
        return WindowsTarget::w8_1;
    if (buildNumber >= 9200)
        return WindowsTarget::w8;
    if (buildNumber >= 7601)
        return WindowsTarget::w7;
    if (buildNumber >= 6002)
        return WindowsTarget::vista;
    return WindowsTarget::xp;
}

int getWindowsTargetBuildNumber()
{
    return SystemFacts::platform()->windowsBuildNumber();
}

// True for builds 7601 to 9199.
bool kUseCompatibleUiMode(int buildNumber)
{
    return getWindowsTarget(buildNumber) == WindowsTarget::w7;
}

bool kUseCompatibleUiMode(engine::Engine &engine)
{
    return kUseCompatibleUiMode(PlatformFFI::instance(engine).windowsBuildNumber());
}

bool isWin10(int buildNumber)
{
    return getWindowsTarget(buildNumber) == WindowsTarget::w10;
}

bool isWin10(engine::Engine &engine)
{
    return isWin10(PlatformFFI::instance(engine).windowsBuildNumber());
}

QString nonBreaking(QString text)
{
    return text.replace(QLatin1Char(' '), QChar(0x00A0));
}

namespace {

// The line itself, over the top edge of the content.
class BorderLine : public QWidget
{
public:
    explicit BorderLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("windowBorderLine"));
        // Lets clicks on the top pixel row reach the content underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const bool dark = MyTheme::of(this).dark;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill is thinner than a pixel, so antialiasing turns its height into strength: at a
        // scale of 1, 0.2 covers about a fifth of the row.
        painter.fillRect(QRectF(0, 0, width(), dark ? 0.2 : 0.6), dark ? QColor(Qt::gray) : QColor(0, 0, 0, 222));
    }
};

// Windows 10 draws no line where a frameless window meets another one.
class WindowBorder : public QWidget
{
public:
    WindowBorder(engine::Engine &engine, QWidget *child) : m_state(&StateGlobal::instance(engine)), m_line(new BorderLine(this))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
        // The handles are stored in this order, maximized then fullscreen, and the destructor
        // relies on it.
        m_listeners = {m_state->isMaximized().listen([this](const bool &) { placeLine(); }),
                       m_state->fullscreen().listen([this](const bool &) { placeLine(); })};
        placeLine();
    }
    // The callbacks capture this widget, so they must be removed before it goes. The state object
    // therefore has to outlive the widget.
    ~WindowBorder() override
    {
        m_state->isMaximized().unlisten(m_listeners[0]);
        m_state->fullscreen().unlisten(m_listeners[1]);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        placeLine();
    }

private:
    void placeLine()
    {
        m_line->setGeometry(0, 0, width(), 1);
        m_line->setVisible(!m_state->isMaximized().value() && !m_state->fullscreen().value());
        // The line was created before the child joined this widget, so without raising it the
        // child would cover it.
        m_line->raise();
    }

    StateGlobal *m_state;
    BorderLine *m_line;
    std::array<int, 2> m_listeners{};
};

} // namespace

// Callers must place the returned widget, not the child: on Windows 10 it is a new parentless
// wrapper that has become the child's parent, elsewhere the child itself.
QWidget *workaroundWindowBorder(engine::Engine &engine, QWidget *child)
{
    if (!isWin10(engine))
        return child;
    return new WindowBorder(engine, child);
}

} // namespace quillon::shell
