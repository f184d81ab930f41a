// Rules a dialog lists under a field (the new ID, a new password), each with
// a name the user reads on its chip and a test on the text.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <memory>
#include <vector>

namespace quillon::engine {
class Engine;
}

namespace quillon::dialogs {

class ValidationRule
{
public:
    virtual ~ValidationRule() = default;
    // Translated.
    QString name() const { return m_name; }
    virtual bool validate(const QString &value) const = 0;

protected:
    explicit ValidationRule(QString name) : m_name(std::move(name)) {}

private:
    QString m_name;
};

using ValidationRules = std::vector<std::shared_ptr<const ValidationRule>>;

// Holds when the value is not empty and the pattern matches somewhere in it.
// Patterns are plain (no Unicode properties): "\w" means [A-Za-z0-9_].
class RegexValidationRule : public ValidationRule
{
public:
    RegexValidationRule(engine::Engine &engine, const QString &nameKey, const QString &pattern);
    bool validate(const QString &value) const override;

private:
    QRegularExpression m_pattern;
};

// min <= length <= max, in UTF-16 units.
class LengthRangeValidationRule : public ValidationRule
{
public:
    LengthRangeValidationRule(engine::Engine &engine, int min, int max);
    bool validate(const QString &value) const override;

private:
    int m_min;
    int m_max;
};

// At least n UTF-16 units.
class MinCharactersValidationRule : public ValidationRule
{
public:
    MinCharactersValidationRule(engine::Engine &engine, int n);
    bool validate(const QString &value) const override;

private:
    int m_n;
};

// An ASCII digit somewhere.
class DigitValidationRule : public ValidationRule
{
public:
    explicit DigitValidationRule(engine::Engine &engine);
    bool validate(const QString &value) const override;
};

// Some code point that is its own upper case and has a different lower case.
class UppercaseValidationRule : public ValidationRule
{
public:
    explicit UppercaseValidationRule(engine::Engine &engine);
    bool validate(const QString &value) const override;
};

// Some code point that is its own lower case and has a different upper case.
class LowercaseValidationRule : public ValidationRule
{
public:
    explicit LowercaseValidationRule(engine::Engine &engine);
    bool validate(const QString &value) const override;
};

// The new ID: starts with a letter, 6 to 16 long, letters, digits, "_", "-".
ValidationRules changeIdValidationRules(engine::Engine &engine);
// A permanent password: a digit, an upper- and a lower-case letter, 8 long.
ValidationRules permanentPasswordValidationRules(engine::Engine &engine);

} // namespace quillon::dialogs
