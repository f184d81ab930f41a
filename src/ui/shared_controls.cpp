/*
 * Builds small widgets that take their content at construction and keep themselves up to date
 * afterwards. An avatar text is either decoded at once or downloaded under a size cap, and both
 * ways meet in decodeBoundedImage and then AvatarWidget::setImage, which settles the widget once.
 * The badge and the error banner listen to shared observables and must unlisten when destroyed.
 * Greyed labels take their colour again whenever they are shown. Everything here that touches a
 * widget belongs on the GUI thread.
 */
#include "shared_controls.h"

#include "brand_images.h"
#include "svg_icon.h"
#include "translate.h"

#include <QBuffer>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include "ui/ui_log.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <mutex>


namespace quillon::shell {

// Keys and values are parallel lists: the row at an index shows m_values[index] and reports
// m_keys[index], so both need the same order and length.
ComboBox::ComboBox(QStringList keys, QStringList values, const QString &initialKey,
                   std::function<void(const QString &key)> onChanged, bool enabled, QWidget *parent)
    : QWidget(parent), m_keys(std::move(keys)), m_values(std::move(values)), m_combo(new QComboBox(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 5);
    layout->addWidget(m_combo);
    m_combo->setFixedHeight(42);
    m_combo->addItems(m_values);
    QFont font = m_combo->font();
    font.setPixelSize(15);
    m_combo->setFont(font);
    m_combo->setStyleSheet(
        QStringLiteral("QComboBox{border:1px solid %1;border-radius:8px;padding-left:15px;}"
                       "QComboBox:disabled{border-color:#CCCCCC;color:#9E9E9E;}"
                       "QComboBox::drop-down{border:none;width:35px;}")
            .arg(palette().color(QPalette::Mid).name()));
    m_combo->setEnabled(enabled);
    // An unknown initial key gives -1, and a key without a matching value is out of range; both
    // fall back to the first row. onChanged is not told of this choice.
    const int initial = m_keys.indexOf(initialKey);
    m_shown = initial >= 0 && initial < m_values.size() ? initial : 0;
    m_combo->setCurrentIndex(m_shown);
    // activated comes from the user's choice, not from setCurrentIndex, and also when the shown
    // row is picked again, which the first test drops. m_shown changes before the callback, so
    // currentKey() already gives the new key inside it.
    connect(m_combo, &QComboBox::activated, this, [this, onChanged](int index) {
        if (index == m_shown || index < 0 || index >= m_keys.size())
            return;
        m_shown = index;
        if (onChanged)
            onChanged(m_keys.at(index));
    });
}

// value() gives an empty string when the list has no such index, so an empty combo box needs no
// check.
QString ComboBox::currentKey() const
{
    return m_keys.value(m_shown);
}

QString ComboBox::currentValue() const
{
    return m_values.value(m_shown);
}

std::optional<QImage> decodeBoundedImage(const QByteArray &bytes)
{
    // NB: the allocation limit is process-wide, so it stays at Qt's usual
    // 256 MiB for the other pages; the side check below bounds avatars.
    static std::once_flag limitSet;
    // A limit of 0 means no limit in Qt, so it is replaced as well as anything above 256. A
    // stricter limit set elsewhere is left alone.
    std::call_once(limitSet, [] {
        const int limit = QImageReader::allocationLimit();
        if (limit <= 0 || limit > 256)
            QImageReader::setAllocationLimit(256);
    });
    // The byte limit is exclusive: data of exactly kMaxAvatarBytes is refused, as in the download
    // handlers.
    if (bytes.isEmpty() || bytes.size() >= kMaxAvatarBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // With no format given, the reader finds it from the data itself, so a wrong label in a data
    // URL or a server's content type has no effect.
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg")
        return std::nullopt;
    // The size comes from the image header, before any pixels are decoded. A small file can state
    // huge dimensions, so this test has to stay ahead of read().
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxAvatarSide || size.height() > kMaxAvatarSide)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> decodeAvatarDataUrl(const QString &url)
{
    const int comma = url.indexOf(QLatin1Char(','));
    if (!url.startsWith(QLatin1String("data:image/")) || comma < 1)
        return std::nullopt;
    const QString header = url.left(comma).toLower();
    if (header != QLatin1String("data:image/png;base64") && header != QLatin1String("data:image/jpeg;base64")
        && header != QLatin1String("data:image/jpg;base64"))
        return std::nullopt;
    // Base64 grows by a third: reject before decoding what cannot fit.
    const qsizetype payload = url.size() - comma - 1;
    // 1048576 / 3 * 4 + 8 is 1398108 in whole numbers. The largest image allowed, 1048575 bytes,
    // encodes to 1398100 characters, so it still passes with a little room.
    if (payload > kMaxAvatarBytes / 3 * 4 + 8)
        return std::nullopt;
    // Without the abort option, Qt skips characters that are not Base64 and would return altered
    // bytes; with it, one bad character makes the whole result false.
    const auto decoded = QByteArray::fromBase64Encoding(url.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decodeBoundedImage(*decoded);
}

// Data URLs and unusable texts settle inside the constructor, before a caller can connect to
// stateChanged, so callers should read state() after construction too.
AvatarWidget::AvatarWidget(const QString &avatar, int size, double borderRadius, QWidget *fallback,
                           QNetworkAccessManager *network, QWidget *parent)
    : QWidget(parent), m_size(size), m_radius(borderRadius), m_fallback(fallback)
{
    setFixedSize(size, size);
    // The fallback becomes a child, so this widget owns it from here on. It fills the fixed square
    // and stays hidden until setImage finds there is no image.
    if (m_fallback) {
        m_fallback->setParent(this);
        m_fallback->setGeometry(rect());
        m_fallback->hide();
    }
    const QString text = avatar.trimmed();
    if (text.startsWith(QLatin1String("data:image/")) && text.indexOf(QLatin1Char(','), 1) > 0) {
        setImage(decodeAvatarDataUrl(text));
    } else if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
            load(url, network);
        else
            setImage(std::nullopt);
    } else {
        setImage(std::nullopt);
    }
}

void AvatarWidget::load(const QUrl &url, QNetworkAccessManager *network)
{
    // A manager given keeps its own redirect policy.
    if (!network) {
        network = new QNetworkAccessManager(this);
        network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(url);
    QNetworkReply *reply = network->get(request);
    // As a child of the widget, the reply is destroyed with it, even when the manager belongs to
    // someone else and lives on.
    reply->setParent(this);
    // abort() also raises finished, whose handler may set the fallback first; setImage ignores the
    // second call because the state has left Loading by then.
    auto tooLarge = [this, reply] {
        qCWarning(lcUi) << "Avatar image too large, not loaded";
        reply->abort();
        setImage(std::nullopt);
    };
    // This stops a download early when the server states its length. A missing or unreadable
    // header leaves known false, and the count of received bytes decides instead.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length >= kMaxAvatarBytes)
            tooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, tooLarge] {
        // Reads at most one byte past the limit, so the buffer stays bounded whatever the server
        // sends. With 1000000 bytes held, up to 48577 more are read, enough to notice an image
        // that is too large.
        m_received += reply->read(kMaxAvatarBytes - m_received.size() + 1);
        if (m_received.size() >= kMaxAvatarBytes)
            tooLarge();
    });
    // Runs after success, failure and abort alike, so the reply is released here before any
    // return. If the size check has already settled the widget, nothing else is left to do.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (m_state != State::Loading)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            setImage(std::nullopt);
            return;
        }
        // Takes what readyRead has not yet delivered, under the same cap; decodeBoundedImage
        // refuses the data if this reaches the limit.
        m_received += reply->read(kMaxAvatarBytes - m_received.size() + 1);
        setImage(decodeBoundedImage(m_received));
        m_received.clear();
    });
}

// The state leaves Loading once and never returns, so late network signals cannot replace a
// settled result and stateChanged is emitted at most once. The image or fallback is in place
// before the signal, so receivers can read it.
void AvatarWidget::setImage(std::optional<QImage> image)
{
    if (m_state != State::Loading)
        return;
    if (image) {
        m_image = *image;
        m_state = State::Image;
    } else {
        m_state = State::Fallback;
        if (m_fallback)
            m_fallback->show();
    }
    update();
    Q_EMIT stateChanged(m_state);
}

void AvatarWidget::paintEvent(QPaintEvent *)
{
    if (m_state != State::Image)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.setClipPath(clip);
    // Cover: scale so the shorter side fills, crop the rest centred.
    const QSizeF imageSize = m_image.size();
    // The larger ratio wins, so no side is left uncovered. A 200 by 100 image in a 50 widget gives
    // max(0.25, 0.5) = 0.5; shown is then 100 by 100 and the source starts at x 50, y 0.
    const double scale = std::max(m_size / imageSize.width(), m_size / imageSize.height());
    const QSizeF shown(m_size / scale, m_size / scale);
    const QRectF source(QPointF((imageSize.width() - shown.width()) / 2, (imageSize.height() - shown.height()) / 2),
                        shown);
    painter.drawImage(QRectF(rect()), m_image, source);
}

AvatarWidget *buildAvatarWidget(const QString &avatar, int size, std::optional<double> borderRadius,
                                QWidget *fallback, QNetworkAccessManager *network)
{
    return new AvatarWidget(avatar, size, borderRadius.value_or(size / 2.0), fallback, network);
}

UnreadBadge::UnreadBadge(std::shared_ptr<engine::Observable<int>> count, int size, int fontSize, QWidget *parent)
    : QLabel(parent), m_count(std::move(count))
{
    setObjectName(QStringLiteral("unreadBadge"));
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    QFont font = this->font();
    font.setPixelSize(fontSize);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    // Listening covers later changes, and the explicit call shows the value already there. Without
    // an observable the badge counts as 0 and stays hidden.
    if (m_count) {
        QPointer<UnreadBadge> self(this);
        m_listener = m_count->listen([self](const int &value) {
            if (self)
                self->showCount(value);
        });
        showCount(m_count->value());
    } else {
        showCount(0);
    }
}

// The observable is shared and may outlive the badge, so the listener has to be taken off it here.
UnreadBadge::~UnreadBadge()
{
    if (m_count)
        m_count->unlisten(m_listener);
}

void UnreadBadge::showCount(int count)
{
    setText(QString::number(count));
    setVisible(count >= 1);
}

void UnreadBadge::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::red));
    painter.drawEllipse(rect());
    // The circle's painter must end before QLabel opens its own on the same widget. The label
    // paints second, which puts the number on top of the circle.
    painter.end();
    QLabel::paintEvent(event);
}

UnreadBadge *unreadMessageCountBuilder(std::shared_ptr<engine::Observable<int>> count, int size, int fontSize)
{
    return new UnreadBadge(std::move(count), size, fontSize);
}

QWidget *unreadTopRightBuilder(std::shared_ptr<engine::Observable<int>> count, std::optional<QPixmap> icon)
{
    auto *box = new QWidget;
    auto *iconLabel = new QLabel(box);
    const QPixmap pixmap = icon ? *icon : shellIcon(ShellIcon::Chat, 24, box->palette().color(QPalette::WindowText));
    iconLabel->setPixmap(pixmap);
    // The icon sits 6 lower and the box is 6 wider, leaving room for the badge to overlap the
    // corner. For a 24 by 24 icon the box is 30 by 30 and the 12 wide badge covers x 18 to 30, y 0
    // to 12.
    iconLabel->setGeometry(0, 6, pixmap.width(), pixmap.height());
    auto *badge = new UnreadBadge(std::move(count), 12, 8, box);
    badge->move(pixmap.width() - 6, 0);
    box->setFixedSize(pixmap.width() + 6, pixmap.height() + 6);
    return box;
}

// Both observables must be non-null, since they are used without a check here, in refresh and in
// the destructor. The engine is held by reference and has to outlive the banner.
ErrorBanner::ErrorBanner(engine::Engine &engine, std::function<void()> onClose,
                         std::shared_ptr<engine::Observable<QString>> error,
                         std::shared_ptr<engine::Observable<bool>> loading, QWidget *parent)
    : QWidget(parent), m_engine(engine), m_error(std::move(error)), m_loading(std::move(loading))
{
    setObjectName(QStringLiteral("errorBanner"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 14);
    auto *row = new QWidget;
    row->setAutoFillBackground(true);
    QPalette pal = row->palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xEB, 0xEE));
    row->setPalette(pal);
    auto *layout = new QHBoxLayout(row);
    auto *icon = new QLabel;
    icon->setPixmap(shellIcon(ShellIcon::Info, 20, QColor::fromRgba(0xFFF95151)));
    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("errorText"));
    // Errors quote servers: never markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("close"));
    close->setAutoRaise(true);
    close->setIcon(QIcon(shellIcon(ShellIcon::Close, 16, QColor(0x55, 0x55, 0x55))));
    connect(close, &QToolButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(m_text);
    layout->addWidget(close);
    layout->addStretch(1);
    outer->addWidget(row);

    QPointer<ErrorBanner> self(this);
    m_errorListener = m_error->listen([self](const QString &) {
        if (self)
            self->refresh();
    });
    m_loadingListener = m_loading->listen([self](const bool &) {
        if (self)
            self->refresh();
    });
    // Sets the first text and visibility from the current values; the listeners above then handle
    // changes to either one.
    refresh();
}

ErrorBanner::~ErrorBanner()
{
    m_error->unlisten(m_errorListener);
    m_loading->unlisten(m_loadingListener);
}

// The observable holds the untranslated error, so a language change only needs refresh() to
// translate it again.
void ErrorBanner::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

// Both listeners end here and both values are read afresh, so it does not matter which changes
// first. While loading, an error stays hidden but is kept, and it shows again if loading ends with
// it still set.
void ErrorBanner::refresh()
{
    const QString error = m_error->value();
    const bool shown = !m_loading->value() && !error.isEmpty();
    if (shown) {
        const QString text = translate(m_engine, error);
        m_text->setText(text);
        m_text->setToolTip(text);
    }
    setVisible(shown);
}

ErrorBanner *buildErrorBanner(engine::Engine &engine, std::function<void()> onClose,
                              std::shared_ptr<engine::Observable<QString>> error,
                              std::shared_ptr<engine::Observable<bool>> loading)
{
    return new ErrorBanner(engine, std::move(onClose), std::move(error), std::move(loading));
}

// Names are matched exactly, case included. "Linux" gives "assets/linux.svg", and any other
// non-empty name not listed here gets the "win" picture.
QString platformImageAsset(const QString &platform)
{
    if (platform.isEmpty())
        return {};
    QString word = QStringLiteral("win");
    if (platform == QLatin1String("Mac OS"))
        word = QStringLiteral("mac");
    else if (platform == QLatin1String("Linux") || platform == QLatin1String("Android"))
        word = platform.toLower();
    return QStringLiteral("assets/") + word + QStringLiteral(".svg");
}

// The assets must be registered before the resource path is opened. An empty platform or a file
// that cannot be opened still gives a label of the full size, so the layout around it does not
// shift.
QWidget *getPlatformImage(const QString &platform, int size)
{
    ensureShellAssets();
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    const QString asset = platformImageAsset(platform);
    if (asset.isEmpty())
        return label;
    QFile file(QStringLiteral(":/") + asset);
    if (file.open(QIODevice::ReadOnly))
        label->setPixmap(renderSvg(file.readAll(), QSize(size, size)));
    return label;
}

// No value means the caller should keep its normal colour. Otherwise the context's text colour is
// used at 60 percent opacity, so it follows light and dark themes.
std::optional<QColor> disabledTextColor(const QWidget *context, bool enabled)
{
    if (enabled || !context)
        return std::nullopt;
    QColor color = context->palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    return color;
}

namespace {

// A label made before it sits in its window has the application's palette,
// not the window's theme: its colour is taken again, from its parent, each
// time it is shown.
class DisabledTextFollower : public QObject
{
public:
    using QObject::QObject;

    static void apply(QLabel *label)
    {
        // The parent is preferred because the label's own palette may already carry the colour set
        // here. Passing false with a non-null context makes disabledTextColor return a value, so
        // it can be dereferenced.
        const QWidget *context = label->parentWidget() ? label->parentWidget() : label;
        const QString sheet = QStringLiteral("color: %1;").arg(disabledTextColor(context, false)->name(QColor::HexArgb));
        // HexArgb keeps the opacity: black becomes "#99000000". Setting a style sheet makes Qt
        // style the label again, so an unchanged one is skipped.
        if (label->styleSheet() != sheet)
            label->setStyleSheet(sheet);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            apply(static_cast<QLabel *>(watched));
        // Returning false lets the label handle its own Show event as usual.
        return false;
    }
};

} // namespace

// Colours the label at once, then leaves a follower to repeat it on each show. The follower is the
// label's child, so it goes with the label and needs no cleanup.
void greyWhenDisabled(QLabel *label, bool enabled)
{
    if (enabled)
        return;
    DisabledTextFollower::apply(label);
    label->installEventFilter(new DisabledTextFollower(label));
}

} // namespace quillon::shell
