// A one-line label that cuts its text with an ellipsis where it does not fit.
#pragma once

#include <QLabel>

namespace quillon::shell {

// Asks for the full text's width and shrinks down to 20 pixels; the whole
// text is its tooltip. Text and tooltip are plain, never markup.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_full;
};

} // namespace quillon::shell
