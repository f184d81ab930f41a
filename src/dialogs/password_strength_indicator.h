// The three-bar strength meter under a new password.
#pragma once

#include "engine/object_registry.h"

#include <QColor>
#include <QWidget>

#include <memory>

class QLabel;

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

// Maps a password to a strength from 0 (weakest) to 1 (strongest).
class PasswordStrengthEstimator
{
public:
    virtual ~PasswordStrengthEstimator() = default;
    virtual double strength(const QString &password) const = 0;
};

// libzxcvbn's entropy estimate (brute force weighed by dictionaries of
// common passwords, names and words) of the UTF-8 text, 60 bits and more
// counting as 1: "Weak" (below a third) then means found within about a
// million guesses, where libzxcvbn's own scores draw the line.
class ZxcvbnStrengthEstimator : public PasswordStrengthEstimator
{
public:
    static constexpr double kFullStrengthBits = 60.0;
    double strength(const QString &password) const override;
};

class PasswordStrengthIndicator : public QWidget
{
    Q_OBJECT

public:
    enum class Level { empty, weak, medium, strong };

    static constexpr int kBarHeight = 8;

    // Follows password; at or above mediumThreshold the password is medium,
    // at or above strongThreshold strong. Without an estimator libzxcvbn's.
    PasswordStrengthIndicator(engine::Engine &engine, std::shared_ptr<engine::Observable<QString>> password,
                              double mediumThreshold = 0.33, double strongThreshold = 0.67,
                              std::shared_ptr<const PasswordStrengthEstimator> estimator = {},
                              QWidget *parent = nullptr);
    ~PasswordStrengthIndicator() override;

    Level level() const { return m_level; }
    QString label() const;
    QList<QColor> barColors() const;

    static QColor levelColor(Level level);
    static QColor emptyBarColor(bool dark);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    engine::Engine &m_engine;
    std::shared_ptr<engine::Observable<QString>> m_password;
    double m_mediumThreshold;
    double m_strongThreshold;
    std::shared_ptr<const PasswordStrengthEstimator> m_estimator;
    int m_listener;
    Level m_level = Level::empty;
    QList<QWidget *> m_bars;
    QLabel *m_label;
};

} // namespace quillon::dialogs
