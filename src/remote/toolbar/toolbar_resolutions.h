// The Display menu's "Resolution" submenu: back to the display's original
// size, to the local screen's size, to a size the peer offers, or to a typed
// size for a virtual display. The radio choice is remembered per peer and
// display in the window's state.
#pragma once

#include "remote/toolbar/toolbar_buttons.h"
#include "session/peer_info.h"

#include <QCoroTask>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::session {
class FFI;
}

namespace quillon::remote {

class ScreenAdjustor;

// What the submenu reads of the session, gathered at each build.
struct ResolutionFacts
{
    bool keyboard = true;
    int currentDisplay = 0;
    std::optional<session::Display> display; // none for -1 or out of range
    QList<session::Resolution> offered;
    std::optional<QRect> shownRect;
    double displayScale = 1.0; // above 1 only for scaled displays

    static ResolutionFacts of(const session::FFI &ffi);

    bool isVirtualDisplayResolution() const;
    bool isOriginalResolutionSet() const;
    bool isOriginalResolution() const;
    // The shown display's size in the display's own pixels; 0 x 0 unknown.
    QSize scaledSize() const;
};

QString resolutionValue(int width, int height);
bool resolutionsMenuVisible(const ResolutionFacts &facts);
std::optional<session::Resolution> bestFitResolution(const ResolutionFacts &facts,
                                                     const std::optional<session::Resolution> &local);
bool remoteResolutionFitLocal(const ResolutionFacts &facts, const std::optional<session::Resolution> &local);
// The radio group's value: "custom" when that was chosen last, else the shown size.
QString resolutionGroupValue(const ResolutionFacts &facts, const std::optional<QString> &remembered);
// The size a choice asks for; none for a bad or empty number and for 0.
std::optional<QSize> requestedResolution(const QString &value, const QString &customWidth, const QString &customHeight);
// From the core's description of the main display ({"w":..,"h":..}); none when unknown.
std::optional<session::Resolution> localResolutionFromMainDisplay(const QString &json);

// The submenu's lasting state: the local size and the typed custom size.
class ResolutionsMenuState : public std::enable_shared_from_this<ResolutionsMenuState>
{
public:
    static constexpr std::chrono::milliseconds kCheckDelay{3000};

    ResolutionsMenuState(std::weak_ptr<session::FFI> ffi, QString peerId, std::shared_ptr<ScreenAdjustor> adjustor);

    void readLocalResolution();
    const std::optional<session::Resolution> &localResolution() const { return m_localResolution; }
    QString customWidth() const { return m_customWidth.value_or(QString()); }
    QString customHeight() const { return m_customHeight.value_or(QString()); }
    void setCustomWidth(const QString &text) { m_customWidth = text; }
    void setCustomHeight(const QString &text) { m_customHeight = text; }
    QString groupValue() const { return m_groupValue; }

    // The submenu, or none when it is not offered.
    QWidget *build(const ToolbarMenuHooks &hooks, const QWidget *context);
    // The rows of the open submenu.
    QList<QWidget *> rows(const ToolbarMenuHooks &hooks);

    QCoro::Task<void> onChanged(std::optional<QString> value);
    QCoro::Task<void> changeResolution(int width, int height);

private:
    void ensureCustomFields(const ResolutionFacts &facts);

    std::weak_ptr<session::FFI> m_ffi;
    QString m_peerId;
    std::weak_ptr<ScreenAdjustor> m_adjustor;
    QString m_groupValue;
    std::optional<session::Resolution> m_localResolution;
    std::optional<QString> m_customWidth;
    std::optional<QString> m_customHeight;
};

} // namespace quillon::remote
