/*
 * Shows one label per rule and recolours the labels whenever the observed text changes. The rules,
 * m_chips and m_passed run in parallel, so one index in refresh() addresses the same rule in all
 * three.
 */
#include "dialogs/validation_rule_chips.h"

#include "dialogs/flow_layout.h"

#include <QLabel>

namespace quillon::dialogs {

namespace {

QString chipStyle(bool passed)
{
    // Green text on mint when met, pink on rose when not.
    return QStringLiteral("QLabel { color: %1; background-color: %2; border-radius: 4px; padding: 2px 8px; "
                          "font-size: 12px; }")
        .arg(passed ? QStringLiteral("#0a9471") : QStringLiteral("#c6569d"),
             passed ? QStringLiteral("#d0f7ed") : QStringLiteral("#f7cde8"));
}

} // namespace

ValidationRuleChips::ValidationRuleChips(ValidationRules rules, std::shared_ptr<engine::Observable<QString>> text,
                                         QWidget *parent)
    : QWidget(parent), m_rules(std::move(rules)), m_text(std::move(text))
{
    auto *layout = new FlowLayout(4, 8, this);
    for (const auto &rule : m_rules) {
        auto *chip = new QLabel(rule->name(), this);
        chip->setObjectName(QStringLiteral("chip"));
        // A QLabel otherwise guesses the format, and a translated name that looks like markup
        // would be rendered as such.
        chip->setTextFormat(Qt::PlainText);
        layout->addWidget(chip);
        m_chips << chip;
        m_passed << false;
    }
    m_listener = m_text->listen([this](const QString &) { refresh(); });
    // The chips have no style until this first pass, which judges the text as it already stands.
    refresh();
}

ValidationRuleChips::~ValidationRuleChips()
{
    // The text is shared and can outlive this widget; its listener holds a bare this.
    m_text->unlisten(m_listener);
}

void ValidationRuleChips::refresh()
{
    for (qsizetype i = 0; i < m_chips.size(); ++i) {
        const bool passed = m_rules[i]->validate(m_text->value());
        m_passed[i] = passed;
        const QString style = chipStyle(passed);
        // Setting a style sheet makes Qt restyle the label even if the text is the same, and most
        // keystrokes change few rules.
        if (m_chips[i]->styleSheet() != style)
            m_chips[i]->setStyleSheet(style);
    }
}

} // namespace quillon::dialogs
