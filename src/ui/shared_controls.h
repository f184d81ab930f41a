// Small controls that pages of many subsystems share.
#pragma once

#include "engine/object_registry.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QNetworkAccessManager;
class QNetworkReply;

namespace quillon::engine {
class Engine;
}

namespace quillon::shell {

// A drop-down of values that reports the key of the chosen value.
class ComboBox : public QWidget
{
    Q_OBJECT

public:
    ComboBox(QStringList keys, QStringList values, const QString &initialKey,
             std::function<void(const QString &key)> onChanged, bool enabled = true, QWidget *parent = nullptr);

    QString currentKey() const;
    QString currentValue() const;
    QComboBox *comboBox() const { return m_combo; }

private:
    QStringList m_keys;
    QStringList m_values;
    QComboBox *m_combo;
    int m_shown = 0;
};

// Avatars come from data URLs or the network; only bounded PNG and JPEG
// images are decoded.
constexpr qint64 kMaxAvatarBytes = 1024 * 1024;
constexpr int kMaxAvatarSide = 4096;
// Decodes PNG or JPEG data below kMaxAvatarBytes whose stated size is within
// kMaxAvatarSide; anything else gives nothing.
std::optional<QImage> decodeBoundedImage(const QByteArray &bytes);
// The image of a "data:image/png;base64,..." or "data:image/jpeg;base64,..." URL.
std::optional<QImage> decodeAvatarDataUrl(const QString &url);

class AvatarWidget : public QWidget
{
    Q_OBJECT

public:
    enum class State { Loading, Image, Fallback };

    AvatarWidget(const QString &avatar, int size, double borderRadius, QWidget *fallback,
                 QNetworkAccessManager *network, QWidget *parent = nullptr);
    State state() const { return m_state; }
    QImage image() const { return m_image; }

Q_SIGNALS:
    void stateChanged(State state);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load(const QUrl &url, QNetworkAccessManager *network);
    void setImage(std::optional<QImage> image);

    int m_size;
    double m_radius;
    QPointer<QWidget> m_fallback;
    QImage m_image;
    State m_state = State::Loading;
    QByteArray m_received;
};

// borderRadius defaults to size / 2 (a circle). Without a network manager
// the widget makes its own; a manager given keeps its redirect policy.
AvatarWidget *buildAvatarWidget(const QString &avatar, int size, std::optional<double> borderRadius = std::nullopt,
                                QWidget *fallback = nullptr, QNetworkAccessManager *network = nullptr);

// A red circle with an unread count; hidden below 1.
class UnreadBadge : public QLabel
{
    Q_OBJECT

public:
    UnreadBadge(std::shared_ptr<engine::Observable<int>> count, int size = 16, int fontSize = 10,
                QWidget *parent = nullptr);
    ~UnreadBadge() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showCount(int count);

    std::shared_ptr<engine::Observable<int>> m_count;
    int m_listener = -1;
};
UnreadBadge *unreadMessageCountBuilder(std::shared_ptr<engine::Observable<int>> count, int size = 16,
                                       int fontSize = 10);
// An icon (a chat icon when none is given) with a small badge at its top right.
QWidget *unreadTopRightBuilder(std::shared_ptr<engine::Observable<int>> count, std::optional<QPixmap> icon = {});

// The error row above a form: shown while not loading and the error is set.
class ErrorBanner : public QWidget
{
    Q_OBJECT

public:
    ErrorBanner(engine::Engine &engine, std::function<void()> onClose,
                std::shared_ptr<engine::Observable<QString>> error, std::shared_ptr<engine::Observable<bool>> loading,
                QWidget *parent = nullptr);
    ~ErrorBanner() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    engine::Engine &m_engine;
    std::shared_ptr<engine::Observable<QString>> m_error;
    std::shared_ptr<engine::Observable<bool>> m_loading;
    int m_errorListener;
    int m_loadingListener;
    QLabel *m_text;
};
ErrorBanner *buildErrorBanner(engine::Engine &engine, std::function<void()> onClose,
                              std::shared_ptr<engine::Observable<QString>> error,
                              std::shared_ptr<engine::Observable<bool>> loading);

// The vector logo of a platform ("assets/win.svg", "assets/mac.svg", ...);
// an empty platform gives an empty box.
QString platformImageAsset(const QString &platform);
QWidget *getPlatformImage(const QString &platform, int size = 50);

// The text colour of a disabled control: none when enabled.
std::optional<QColor> disabledTextColor(const QWidget *context, bool enabled);
// A disabled row's label in that colour, of the window it is shown in.
void greyWhenDisabled(QLabel *label, bool enabled);

} // namespace quillon::shell
