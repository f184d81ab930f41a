// One tag of an address book as a chip: marked while its name is in a list
// of selected names, drawn in the tag's colour of the current book.
#pragma once

#include "engine/object_registry.h"

#include <QPointF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;

namespace quillon::directory {

class AbModel;

class AddressBookTag : public QWidget
{
    Q_OBJECT

public:
    using Selection = std::shared_ptr<engine::Observable<QStringList>>;

    // The chip follows selected for as long as it lives; onTap runs on a
    // click, or on Space while the chip has the focus.
    AddressBookTag(std::weak_ptr<AbModel> model, QString name, Selection selected, std::function<void()> onTap,
                   QWidget *parent = nullptr);
    ~AddressBookTag() override;

    const QString &name() const { return m_name; }
    bool isSelected() const;
    // "Untagged" translated, else the name.
    QString label() const;
    QColor tagColor() const;

    // A right click or a long press opens the chip's menu through action, at
    // the pointer's last press in window coordinates; null: no menu.
    void setMenuAction(std::function<void(QPointF windowPos)> action) { m_menuAction = std::move(action); }
    bool offersMenu() const { return bool(m_menuAction); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::weak_ptr<AbModel> m_model;
    QString m_name;
    Selection m_selected;
    std::function<void()> m_onTap;
    std::function<void(QPointF windowPos)> m_menuAction;
    QTimer *m_longPress = nullptr;
    QPointF m_pressAt;
    int m_listener = -1;
    bool m_pressed = false;
};

// Toggles name in the list: removed when it is there, else added at the end.
void toggleTag(engine::Observable<QStringList> &selection, const QString &name);

} // namespace quillon::directory
