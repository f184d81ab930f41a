// The dialog for a print job the peer sends: the default printer or a
// chosen one, whether to keep the choice, and whether to ask again.
#pragma once

#include <QScrollArea>
#include <QStringList>

#include <functional>

namespace quillon::session {

// The printer names, 30 pixels a row, 3 to 8 rows high. The chosen row is
// highlighted fully while choosing a printer is on, at half strength else.
class PrinterJobList : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kWidth = 500;
    static constexpr int kRowHeight = 30;
    static constexpr int kMinRows = 3;
    static constexpr int kMaxRows = 8;

    PrinterJobList(QStringList names, std::function<void(const QString &)> onTap, QWidget *parent = nullptr);

    void setSelection(const QString &name, bool full);
    const QStringList &names() const { return m_names; }
    const QString &selected() const { return m_selected; }
    bool fullHighlight() const { return m_full; }
    // The row's rectangle in the list's contents.
    QRect rowRect(int row) const;

private:
    class Rows;

    QStringList m_names;
    std::function<void(const QString &)> m_onTap;
    QString m_selected;
    bool m_full = false;
    Rows *m_rows;
};

} // namespace quillon::session
