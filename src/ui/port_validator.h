// The port fields: a decimal from 0 (or a field's lowest) to 65535 written
// without leading zeros.
#pragma once

#include <QString>
#include <QValidator>

namespace quillon::shell {

bool isPortText(const QString &text, int lowest = 0);

// Lets an edit through only when it leaves a port or nothing; a refused
// edit leaves the text as it was (QLineEdit::inputRejected tells of it).
class PortValidator : public QValidator
{
public:
    explicit PortValidator(int lowest = 0, QObject *parent = nullptr);
    State validate(QString &input, int &position) const override;

private:
    int m_lowest;
};

} // namespace quillon::shell
