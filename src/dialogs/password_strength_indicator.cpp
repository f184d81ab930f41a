/*
 * Shows how strong a password is as it changes, with three bars and a word beside them. The
 * indicator listens to an observable password, and a change runs rebuild(), which gets a value
 * from 0 to 1 from the estimator, turns it into a level with two thresholds, and derives both bar
 * colours and label from that level. A palette change takes the same path, because the unlit bars
 * depend on the theme. The listener registered in the constructor has to be removed in the
 * destructor.
 */
#include "dialogs/password_strength_indicator.h"

#include "ui/my_theme.h"
#include "ui/translate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <zxcvbn.h>

namespace quillon::dialogs {

namespace {

// Known only in this file, so the header can hold the bars only as QWidget pointers. The
// static_casts in barColors() and rebuild() hold because the constructor puts nothing else into
// m_bars.
class StrengthBar : public QWidget
{
public:
    explicit StrengthBar(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(PasswordStrengthIndicator::kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QColor color() const { return m_color; }
    void setColor(const QColor &color)
    {
        // A change that leaves the level as it was gives the bars the same colours, and then
        // nothing is repainted.
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 2, 2);
        painter.fillPath(path, m_color);
    }

private:
    QColor m_color;
};

} // namespace

double ZxcvbnStrengthEstimator::strength(const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    // The two null arguments mean that no extra dictionary words are given and no details of the
    // match are wanted, just the entropy in bits.
    const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
    // 30 bits give 0.5, while 90 bits would give 1.5 and are capped at 1.
    return qBound(0.0, bits / kFullStrengthBits, 1.0);
}

PasswordStrengthIndicator::PasswordStrengthIndicator(engine::Engine &engine,
                                                     std::shared_ptr<engine::Observable<QString>> password,
                                                     double mediumThreshold, double strongThreshold,
                                                     std::shared_ptr<const PasswordStrengthEstimator> estimator,
                                                     QWidget *parent)
    : QWidget(parent),
      m_engine(engine),
      m_password(std::move(password)),
      m_mediumThreshold(mediumThreshold),
      m_strongThreshold(strongThreshold),
      m_estimator(estimator ? std::move(estimator) : std::make_shared<ZxcvbnStrengthEstimator>())
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *bars = new QHBoxLayout;
    bars->setSpacing(4);
    for (int i = 0; i < 3; ++i) {
        auto *bar = new StrengthBar(this);
        m_bars << bar;
        bars->addWidget(bar, 1);
    }
    layout->addLayout(bars, 1);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("strength"));
    layout->addWidget(m_label);
    // The callback runs rebuild(), which uses the bars and the label, so both must exist before
    // this call.
    m_listener = m_password->listen([this](const QString &) { rebuild(); });
    rebuild();
}

PasswordStrengthIndicator::~PasswordStrengthIndicator()
{
    // The callback captures this, and the observable is shared and can outlive the widget. Left
    // registered, it would call into a destroyed object at the next change.
    m_password->unlisten(m_listener);
}

QColor PasswordStrengthIndicator::levelColor(Level level)
{
    switch (level) {
    // An invalid colour, which rebuild() never shows: at this level no bar is lit and the label is
    // hidden.
    case Level::empty: return {};
    case Level::weak: return QColor::fromRgb(0xF2B705); // yellow
    case Level::medium: return QColor::fromRgb(0x2196F3); // blue
    case Level::strong: return QColor::fromRgb(0x4CAF50); // green
    }
    return {};
}

QColor PasswordStrengthIndicator::emptyBarColor(bool dark)
{
    return dark ? QColor::fromRgb(0x3A3B42) : QColor::fromRgb(0xE0E0E0);
}

QString PasswordStrengthIndicator::label() const
{
    return m_label->text();
}

QList<QColor> PasswordStrengthIndicator::barColors() const
{
    QList<QColor> colors;
    for (QWidget *bar : m_bars)
        colors << static_cast<StrengthBar *>(bar)->color();
    return colors;
}

void PasswordStrengthIndicator::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The unlit bars' grey differs between the dark and the light theme, so it has to be picked
    // again.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

void PasswordStrengthIndicator::rebuild()
{
    const QString &password = m_password->value();
    // An empty password skips the estimator and gets a level of its own, so no bar is lit instead
    // of one for "Weak".
    if (password.isEmpty()) {
        m_level = Level::empty;
    } else {
        const double s = m_estimator->strength(password);
        // The higher threshold is tested first. With the defaults 0.5 is medium, and 0.67 itself
        // is already strong.
        m_level = s >= m_strongThreshold ? Level::strong : s >= m_mediumThreshold ? Level::medium : Level::weak;
    }
    const int coloured = m_level == Level::strong ? 3 : m_level == Level::medium ? 2 : m_level == Level::weak ? 1 : 0;
    const QColor grey = emptyBarColor(shell::MyTheme::of(this).dark);
    // At medium the first two bars turn blue and the third stays grey.
    for (int i = 0; i < m_bars.size(); ++i)
        static_cast<StrengthBar *>(m_bars[i])->setColor(i < coloured ? levelColor(m_level) : grey);

    QString text;
    switch (m_level) {
    case Level::empty: break;
    case Level::weak: text = shell::translate(m_engine, QStringLiteral("Weak")); break;
    case Level::medium: text = shell::translate(m_engine, QStringLiteral("Medium")); break;
    case Level::strong: text = shell::translate(m_engine, QStringLiteral("Strong")); break;
    }
    m_label->setText(text);
    // Hidden while empty, so the 8 before it go too.
    m_label->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_label->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(levelColor(m_level).name()));
}

} // namespace quillon::dialogs
