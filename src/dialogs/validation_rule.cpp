/*
 * Implements the tests behind the rule chips and puts together the two rule sets for a new ID and
 * a permanent password. Each rule translates its name once, at construction, and afterwards judges
 * any text without changing its own state, so a set can be shared through pointers to const. A
 * rule tests one property and knows nothing of the others, which lets the caller show for each
 * whether it is met.
 */
#include "dialogs/validation_rule.h"

#include "dialogs/dialogs_log.h"
#include "ui/translate.h"

#include <algorithm>

namespace quillon::dialogs {

namespace {

template<typename Test>
bool anyCodePoint(const QString &value, Test test)
{
    // Whole code points: a letter outside the BMP is one surrogate pair.
    const QList<uint> codePoints = value.toUcs4();
    // Seen as separate QChars, the two halves of a surrogate pair have no case, and a capital such
    // as U+10400 would be missed by the case rules.
    return std::any_of(codePoints.begin(), codePoints.end(), [&](uint c) { return test(char32_t(c)); });
}

} // namespace

RegexValidationRule::RegexValidationRule(engine::Engine &engine, const QString &nameKey, const QString &pattern)
    : ValidationRule(shell::translate(engine, nameKey)), m_pattern(pattern)
{
    // Only the pattern is logged, never a text it is tried on.
    if (!m_pattern.isValid())
        qCWarning(lcDialogs) << "invalid rule pattern" << pattern << m_pattern.errorString();
}

bool RegexValidationRule::validate(const QString &value) const
{
    // The empty check matters for patterns that also match nothing, such as the "allowed
    // characters" one with its "*". A pattern that failed to compile makes the rule unmet for
    // every text.
    return !value.isEmpty() && m_pattern.isValid() && m_pattern.match(value).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(engine::Engine &engine, int min, int max)
    : ValidationRule(shell::translate(engine, QStringLiteral("length %min% to %max%"))
                         .replace(QLatin1String("%min%"), QString::number(min))
                         .replace(QLatin1String("%max%"), QString::number(max))),
      m_min(min),
      m_max(max)
{
}

bool LengthRangeValidationRule::validate(const QString &value) const
{
    return value.size() >= m_min && value.size() <= m_max;
}

MinCharactersValidationRule::MinCharactersValidationRule(engine::Engine &engine, int n)
    : ValidationRule(shell::translate(engine, QStringLiteral("length>=") + QString::number(n))), m_n(n)
{
}

bool MinCharactersValidationRule::validate(const QString &value) const
{
    return value.size() >= m_n;
}

DigitValidationRule::DigitValidationRule(engine::Engine &engine)
    : ValidationRule(shell::translate(engine, QStringLiteral("digit")))
{
}

bool DigitValidationRule::validate(const QString &value) const
{
    return std::any_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

UppercaseValidationRule::UppercaseValidationRule(engine::Engine &engine)
    : ValidationRule(shell::translate(engine, QStringLiteral("uppercase")))
{
}

bool UppercaseValidationRule::validate(const QString &value) const
{
    // Two tests are needed because a character without case is its own upper case: "7" passes the
    // first and fails the second, "A" passes both. A titlecase letter such as U+01C5 differs from
    // both its forms and counts for neither case rule.
    return anyCodePoint(value, [](char32_t c) { return QChar::toUpper(c) == c && QChar::toLower(c) != c; });
}

LowercaseValidationRule::LowercaseValidationRule(engine::Engine &engine)
    : ValidationRule(shell::translate(engine, QStringLiteral("lowercase")))
{
}

bool LowercaseValidationRule::validate(const QString &value) const
{
    return anyCodePoint(value, [](char32_t c) { return QChar::toLower(c) == c && QChar::toUpper(c) != c; });
}

// "abc def" has 7 characters and starts with a letter, so it fails just the third rule, for its
// blank; "a1" fails just the length.
ValidationRules changeIdValidationRules(engine::Engine &engine)
{
    return {
        std::make_shared<RegexValidationRule>(engine, QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")),
        std::make_shared<LengthRangeValidationRule>(engine, 6, 16),
        std::make_shared<RegexValidationRule>(engine, QStringLiteral("allowed characters"), QStringLiteral("^[\\w-]*$")),
    };
}

// "Abcdefg1" meets all four with exactly 8 characters; "abcdefg1" misses only the upper-case
// letter.
ValidationRules permanentPasswordValidationRules(engine::Engine &engine)
{
    return {
        std::make_shared<DigitValidationRule>(engine),
        std::make_shared<UppercaseValidationRule>(engine),
        std::make_shared<LowercaseValidationRule>(engine),
        std::make_shared<MinCharactersValidationRule>(engine, 8),
    };
}

} // namespace quillon::dialogs
