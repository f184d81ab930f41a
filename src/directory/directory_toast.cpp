/*
 * Puts a red label that lets clicks through near the bottom of the window's overlay and deletes it
 * after three seconds.
 */
#include "directory/directory_toast.h"

#include "ui/overlay_dialog_manager.h"

#include <QLabel>
#include <QTimer>

namespace quillon::directory {

void showRedToast(engine::Engine &engine, const QString &text)
{
    QWidget *overlay = shell::rootOverlay(engine);
    if (!overlay)
        return;
    auto *toast = new QLabel(text, overlay);
    toast->setObjectName(QStringLiteral("redToast"));
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setAlignment(Qt::AlignCenter);
    toast->setStyleSheet(QStringLiteral("QLabel{background:#D32F2F;color:white;border-radius:20px;padding:5px 20px;}"));
    // The label needs its final size before it can be placed. An overlay of 800 by 600 and a label
    // of 200 by 40 give x 300 and y 504.
    toast->adjustSize();
    const QSize free = overlay->size() - toast->size();
    toast->move(free.width() / 2, qRound(free.height() * 0.9));
    toast->show();
    toast->raise();
    // The label is the timer's context, so the call is dropped if the overlay has deleted the
    // label first.
    QTimer::singleShot(3000, toast, [toast] { toast->deleteLater(); });
}

} // namespace quillon::directory
