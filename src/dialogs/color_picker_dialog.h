// "Change Color": a colour picker with the primary palette and a hue and
// saturation wheel with a value slider, used for the tags of a book.
#pragma once

#include <QColor>
#include <QCoroTask>
#include <QWidget>

#include <optional>

class QSlider;

namespace quillon::session {
class FFI;
}

namespace quillon::dialogs {

// The primary palette: the swatches of the "Primary Color" tab.
QList<QColor> primaryPalette();

// A disc of hues around and saturations out from the centre, at one value;
// a press or drag picks the hue and saturation under the pointer.
class HueSaturationWheel : public QWidget
{
    Q_OBJECT

public:
    explicit HueSaturationWheel(QWidget *parent = nullptr);

    // Hue in degrees (0..359), saturation and value in 0..1.
    void setColor(const QColor &color);
    QColor color() const;
    void setValue(double value);
    // The point of the wheel that shows hue and saturation (widget coordinates).
    QPointF pointOf(double hue, double saturation) const;

    QSize sizeHint() const override { return {200, 200}; }

Q_SIGNALS:
    void picked(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void pickAt(QPointF at);
    double radius() const;

    double m_hue = 0;
    double m_saturation = 0;
    double m_value = 1;
    QImage m_disc;
};

// Opens the picker on initial; gives the colour chosen with "OK", none on
// "Cancel" or Escape.
QCoro::Task<std::optional<QColor>> colorPickerDialog(session::FFI &globalFfi, QColor initial);

// Picks a new colour for a tag of the current book; a colour other than the
// tag's current one is stored through the model.
void changeAbTagColorDialog(session::FFI &globalFfi, const QString &tag);

} // namespace quillon::dialogs
