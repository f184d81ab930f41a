// The rules of a field as a wrapping row of chips, green while the text
// meets a rule and pink while it does not.
#pragma once

#include "dialogs/validation_rule.h"
#include "engine/object_registry.h"

#include <QWidget>

class QLabel;

namespace quillon::dialogs {

class ValidationRuleChips : public QWidget
{
    Q_OBJECT

public:
    // Follows text; one chip per rule, in rule order.
    ValidationRuleChips(ValidationRules rules, std::shared_ptr<engine::Observable<QString>> text,
                        QWidget *parent = nullptr);
    ~ValidationRuleChips() override;

    // Whether each chip shows its rule as met.
    QList<bool> passed() const { return m_passed; }
    QList<QLabel *> chips() const { return m_chips; }

private:
    void refresh();

    ValidationRules m_rules;
    std::shared_ptr<engine::Observable<QString>> m_text;
    int m_listener;
    QList<QLabel *> m_chips;
    QList<bool> m_passed;
};

} // namespace quillon::dialogs
