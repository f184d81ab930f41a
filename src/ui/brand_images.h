// The brand image, the logo and the built-in hard-drive picture.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

namespace quillon::shell {

// Makes the shell's built-in assets readable under ":/assets/".
void ensureShellAssets();

// Reads an image asset ("assets/logo.png"): nothing when the asset does not
// exist, a null image when it exists but does not decode.
using ImageAssetLoader = std::function<std::optional<QImage>(const QString &asset)>;
std::optional<QImage> loadImageAsset(const QString &asset);

// The square brand image "assets/tavelin_brand.png" at size x size.
QWidget *loadIcon(int size);

// The brand logo, fitted inside 300 x 60 with 12 of margin left, right and
// above. The asset is chosen once per brightness: the first candidate that
// exists ("assets/logo_dark.png" or "assets/logo_light.png", then
// "assets/logo.png").
class Logo : public QWidget
{
    Q_OBJECT

public:
    explicit Logo(QWidget *parent = nullptr, ImageAssetLoader loader = {});

    // The asset in use for the current brightness; empty when none.
    QString asset();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Choice
    {
        QString asset;
        QImage image;
    };
    const Choice &choice();
    bool isDark() const;

    ImageAssetLoader m_loader;
    std::optional<Choice> m_dark;
    std::optional<Choice> m_light;
};

const QImage &iconHardDrive();

} // namespace quillon::shell
