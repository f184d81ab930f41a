/*
 * Lets the user choose an opaque colour in a modal dialog, from a fixed palette or from a wheel
 * with a value slider, and saves a changed choice as a tag's colour. Both tabs write to one shared
 * PickerState, whose show() then brings the preview, the swatch rings and, when asked, the wheel
 * and slider into line. The dialog closes with that colour or with nothing, and the awaiting
 * coroutine turns this into an optional. The tag path awaits that optional and writes to the model
 * only if the colour differs and the model still exists.
 */
#include "dialogs/color_picker_dialog.h"

#include "dialogs/dialog_helpers.h"
#include "dialogs/dialogs_log.h"
#include "directory/ab_model.h"
#include "engine/engine.h"
#include "session/ffi.h"
#include "ui/custom_alert_dialog.h"
#include "ui/my_theme.h"
#include "ui/overlay_dialog_manager.h"
#include "ui/translate.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace quillon::dialogs {

namespace {

constexpr int kSwatchSize = 36;
constexpr int kPaletteColumns = 6;

// The colour as the book stores it: opaque.
QColor opaque(QColor color)
{
    color.setAlpha(255);
    return color;
}

QString swatchStyle(const QColor &color, bool chosen)
{
    // The accent ring reads on either theme.
    const QString border = chosen ? QStringLiteral("3px solid #463BD6") : QStringLiteral("1px solid rgba(128,128,128,90)");
    // Half the side as corner radius makes the swatch a circle: 36 gives 18px.
    return QStringLiteral("QPushButton { background-color: %1; border: %2; border-radius: %3px; }")
        .arg(color.name(QColor::HexRgb), border)
        .arg(kSwatchSize / 2);
}

// What both tabs change: one colour, shown in a preview.
struct PickerState
{
    QColor color;
    QPointer<QWidget> preview;
    QPointer<HueSaturationWheel> wheel;
    QPointer<QSlider> value;
    // Runs parallel to palette: swatches[i] shows palette[i], so both must keep the same order.
    QList<QPointer<QPushButton>> swatches;
    QList<QColor> palette;

    // Pass true when the colour came from outside the wheel and slider, so that they move to it.
    // Pass false when one of them made the change: they already hold it, and setting them again
    // would send it through another conversion.
    void show(bool moveWheel)
    {
        if (preview)
            preview->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 6px;").arg(color.name(QColor::HexRgb)));
        for (qsizetype i = 0; i < swatches.size(); ++i) {
            if (swatches[i])
                swatches[i]->setStyleSheet(swatchStyle(palette[i], palette[i].rgb() == color.rgb()));
        }
        if (moveWheel && wheel) {
            QSignalBlocker block(wheel);
            wheel->setColor(color);
        }
        if (moveWheel && value) {
            // Without the block, valueChanged would run its handler, which replaces the colour
            // with the one recomputed from the wheel, and an exact palette colour could be lost to
            // rounding.
            QSignalBlocker block(value);
            value->setValue(color.hsvHue() < 0 && color.value() == 0 ? 0 : color.value());
        }
    }
};

// The arguments that must survive the wait are taken by value, since the caller returns while the
// dialog is open. The weak pointer keeps an open dialog from extending the model's life.
QCoro::Task<void> pickTagColor(session::FFI *globalFfi, std::weak_ptr<directory::AbModel> model, QString tag, QColor initial)
{
    const std::optional<QColor> chosen = co_await colorPickerDialog(*globalFfi, initial);
    // Alpha takes part in the comparison, and the dialog's result is opaque. An initial colour
    // with alpha below 255 therefore counts as changed on OK, even if nothing was picked.
    if (!chosen || chosen->rgba() == initial.rgba())
        co_return;
    if (auto ab = model.lock())
        co_await ab->setTagColor(tag, qint64(chosen->rgba()));
}

} // namespace

QList<QColor> primaryPalette()
{
    static const QList<QRgb> primaries{0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3,
                                       0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39,
                                       0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF607D8B};
    QList<QColor> colors;
    for (QRgb rgb : primaries)
        colors.append(QColor::fromRgba(rgb));
    return colors;
}

// ---- the wheel ----

HueSaturationWheel::HueSaturationWheel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("hsvWheel"));
    setMinimumSize(160, 160);
    setCursor(Qt::CrossCursor);
}

void HueSaturationWheel::setColor(const QColor &color)
{
    const QColor hsv = color.toHsv();
    // Greys have no hue and report -1. The previous hue is kept then, so raising the saturation
    // later has an angle to start from.
    if (hsv.hsvHueF() >= 0)
        m_hue = hsv.hsvHueF() * 360.0;
    m_saturation = hsv.hsvSaturationF();
    // Comes last because it also schedules the repaint that shows the new hue and saturation.
    setValue(hsv.valueF());
}

QColor HueSaturationWheel::color() const
{
    return QColor::fromHsvF(std::fmod(m_hue, 360.0) / 360.0, m_saturation, m_value);
}

void HueSaturationWheel::setValue(double value)
{
    // The cached disc depends on the value alone, so an equal value keeps it. The repaint is still
    // needed, as setColor() may have moved the marker.
    if (value == m_value && !m_disc.isNull()) {
        update();
        return;
    }
    m_value = qBound(0.0, value, 1.0);
    m_disc = QImage();
    update();
}

double HueSaturationWheel::radius() const
{
    // The margin of 6 is taken from the shorter side's half: 160 by 160 gives 74. The floor of 1
    // keeps the divisions by the radius in paintEvent() and pickAt() from dividing by zero.
    return std::max(1.0, std::min(width(), height()) / 2.0 - 6);
}

// The inverse of pickAt(). Screen y grows downwards, so the sine is negated and hue 90 points up:
// in a 160 by 160 widget, hue 90 at saturation 0.5 lies at (80, 43).
QPointF HueSaturationWheel::pointOf(double hue, double saturation) const
{
    const double angle = hue * M_PI / 180.0;
    const QPointF centre(width() / 2.0, height() / 2.0);
    return centre + QPointF(std::cos(angle), -std::sin(angle)) * saturation * radius();
}

void HueSaturationWheel::resizeEvent(QResizeEvent *)
{
    m_disc = QImage();
}

void HueSaturationWheel::paintEvent(QPaintEvent *)
{
    const double r = radius();
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Computing every pixel is costly, so the disc is drawn once and reused until the value or the
    // size changes. Dragging on the wheel only moves the marker over it.
    if (m_disc.isNull()) {
        const int size = int(std::ceil(r * 2)) + 1;
        m_disc = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage is uninitialised, and the loop below skips the corners outside the circle,
        // so they must be cleared first.
        m_disc.fill(Qt::transparent);
        for (int y = 0; y < size; ++y) {
            auto *line = reinterpret_cast<QRgb *>(m_disc.scanLine(y));
            for (int x = 0; x < size; ++x) {
                const double dx = x - r;
                const double dy = r - y;
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (distance > r)
                    continue;
                // atan2 gives -180 to 180 degrees; the negative half is shifted up, so -90 becomes
                // 270.
                double hue = std::atan2(dy, dx) * 180.0 / M_PI;
                if (hue < 0)
                    hue += 360.0;
                // These pixels are opaque, so their plain ARGB value is also valid in the
                // premultiplied format.
                line[x] = QColor::fromHsvF(std::fmod(hue, 360.0) / 360.0, distance / r, m_value).rgba();
            }
        }
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(centre.x() - r, centre.y() - r), m_disc);
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r, r);
    const QPointF marker = pointOf(m_hue, m_saturation);
    // A white ring inside a black one keeps the marker visible on light and dark colours alike.
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(marker, 6, 6);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawEllipse(marker, 8, 8);
}

void HueSaturationWheel::pickAt(QPointF at)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double dx = at.x() - centre.x();
    const double dy = centre.y() - at.y();
    double hue = std::atan2(dy, dx) * 180.0 / M_PI;
    if (hue < 0)
        hue += 360.0;
    m_hue = hue;
    // Beyond the rim the saturation stays at 1 while the hue still follows the angle, so a drag
    // that leaves the disc slides along its edge.
    m_saturation = qBound(0.0, std::sqrt(dx * dx + dy * dy) / radius(), 1.0);
    update();
    Q_EMIT picked(color());
}

void HueSaturationWheel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pickAt(event->position());
}

void HueSaturationWheel::mouseMoveEvent(QMouseEvent *event)
{
    // A move event has no button of its own, so the held buttons are tested here, unlike in the
    // press handler.
    if (event->buttons() & Qt::LeftButton)
        pickAt(event->position());
}

// ---- the dialog ----

QCoro::Task<std::optional<QColor>> colorPickerDialog(session::FFI &globalFfi, QColor initial)
{
    engine::Engine *engine = &globalFfi.engine();
    auto state = std::make_shared<PickerState>();
    state->color = opaque(initial);
    state->palette = primaryPalette();
    // Captures the state by shared_ptr because the callbacks built here run later, while the
    // coroutine is suspended.
    auto build = [engine, state](const shell::OverlayDialogManager::DialogControls &controls) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("colorPickerDialog"));
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *tabs = new QTabWidget;
        tabs->setObjectName(QStringLiteral("colorTabs"));
        tabs->setDocumentMode(true);
        tabs->tabBar()->setDrawBase(false);
        // Flat tabs in the theme's colours: the style's own are light in either theme.
        tabs->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; } "
                                           "QTabBar::tab { background: transparent; padding: 6px 14px; border: none; "
                                           "border-bottom: 2px solid transparent; } "
                                           "QTabBar::tab:selected { border-bottom: 2px solid #463BD6; font-weight: 600; }"));
        // Room for six swatches with their gaps, plus 40: 6 * (36 + 8) + 40 = 304.
        content->setMinimumWidth(kPaletteColumns * (kSwatchSize + 8) + 40);

        auto *primary = new QWidget;
        auto *grid = new QGridLayout(primary);
        grid->setSpacing(8);
        for (qsizetype i = 0; i < state->palette.size(); ++i) {
            const QColor color = state->palette[i];
            auto *swatch = new QPushButton;
            swatch->setObjectName(QStringLiteral("swatch:") + color.name(QColor::HexRgb));
            swatch->setFixedSize(kSwatchSize, kSwatchSize);
            swatch->setCursor(Qt::PointingHandCursor);
            swatch->setToolTip(color.name(QColor::HexRgb));
            QObject::connect(swatch, &QPushButton::clicked, swatch, [state, color] {
                state->color = color;
                state->show(true);
            });
            state->swatches.append(swatch);
            // Fills row by row: index 7 goes to row 1, column 1.
            grid->addWidget(swatch, int(i / kPaletteColumns), int(i % kPaletteColumns));
        }
        tabs->addTab(primary, shell::translate(*engine, QStringLiteral("Primary Color")));

        auto *hsv = new QWidget;
        auto *hsvLayout = new QVBoxLayout(hsv);
        state->wheel = new HueSaturationWheel;
        hsvLayout->addWidget(state->wheel, 1, Qt::AlignHCenter);
        state->value = new QSlider(Qt::Horizontal);
        state->value->setObjectName(QStringLiteral("hsvValue"));
        state->value->setRange(0, 255);
        hsvLayout->addWidget(state->value);
        QObject::connect(state->wheel, &HueSaturationWheel::picked, hsv, [state](const QColor &color) {
            state->color = opaque(color);
            state->show(false);
        });
        // Only the value changes, so the wheel's hue and saturation survive a slide down to 0 and
        // back up. The slider's 0 to 255 maps to 0 to 1, 128 giving about 0.502.
        QObject::connect(state->value, &QSlider::valueChanged, hsv, [state](int value) {
            if (!state->wheel)
                return;
            state->wheel->setValue(value / 255.0);
            state->color = opaque(state->wheel->color());
            state->show(false);
        });
        tabs->addTab(hsv, shell::translate(*engine, QStringLiteral("HSV Color")));
        layout->addWidget(tabs);

        auto *previewRow = new QHBoxLayout;
        auto *preview = new QWidget;
        preview->setObjectName(QStringLiteral("colorPreview"));
        preview->setFixedSize(48, 24);
        state->preview = preview;
        previewRow->addWidget(preview);
        previewRow->addStretch(1);
        layout->addLayout(previewRow);
        // Runs once the swatches, wheel, slider and preview all exist, so the initial colour
        // reaches each of them.
        state->show(true);

        auto close = controls.close;
        auto cancel = [close] { close(std::nullopt); };
        // Reads the colour when it is called, so the latest pick is returned rather than the one
        // present at build time.
        auto submit = [close, state] { close(QVariant(state->color)); };
        shell::CustomAlertDialog::Setup setup;
        setup.title = dialogTitle(shell::translate(*engine, QStringLiteral("Change Color")));
        setup.content = content;
        setup.actions = {shell::dialogButton(*engine, QStringLiteral("Cancel"), cancel, outlined()),
                         shell::dialogButton(*engine, QStringLiteral("OK"), submit)};
        setup.onSubmit = submit;
        setup.onCancel = cancel;
        return new shell::CustomAlertDialog(std::move(setup));
    };
    shell::DialogValue result;
    // A dialog that fails to open is logged and reported like a cancel, so callers have just one
    // empty case to handle.
    try {
        result = co_await globalFfi.dialogManager().show(build);
    } catch (const std::exception &error) {
        qCWarning(lcDialogs) << "The colour picker could not open:" << error.what();
        co_return std::nullopt;
    }
    if (!result || !result->canConvert<QColor>())
        co_return std::nullopt;
    co_return result->value<QColor>();
}

// Returns at once: the coroutine starts on the call and carries on after its Task is discarded.
// The model must be set here, and globalFfi must outlive the dialog, since the coroutine keeps
// only a pointer to it.
void changeAbTagColorDialog(session::FFI &globalFfi, const QString &tag)
{
    std::shared_ptr<directory::AbModel> model = globalFfi.abModel;
    const QColor initial = QColor::fromRgba(QRgb(model->getCurrentAbTagColor(tag)));
    pickTagColor(&globalFfi, model, tag, initial);
}

} // namespace quillon::dialogs
