// Renders the dialogs' shared fields in a dialog frame, light and dark side
// by side, to dialog-fields.png (docs/screenshots by default): a field with
// its error line, a password with the strength meter, the rule chips.
#include "dialogs/dialog_text_field.h"
#include "dialogs/password_strength_indicator.h"
#include "dialogs/password_widget.h"
#include "dialogs/validation_rule_chips.h"
#include "engine/engine.h"
#include "ui/custom_alert_dialog.h"
#include "ui/msg_box.h"
#include "ui/my_theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace quillon;

namespace {

struct Panel
{
    dialogs::TextController user{QStringLiteral("admin")};
    dialogs::TextController password;
    std::shared_ptr<engine::Observable<QString>> typed = std::make_shared<engine::Observable<QString>>();
    QWidget window;

    Panel(engine::Engine &engine, shell::ThemeMode mode)
    {
        // Themed first, as a window is before any dialog opens in it.
        shell::MyTheme::apply(&window, mode);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new dialogs::DialogTextField(&user, QStringLiteral("The user name or password is wrong."),
                                                       QStringLiteral("Username")));
        dialogs::PasswordWidget::Options options;
        options.autoFocus = false;
        layout->addWidget(new dialogs::PasswordWidget(engine, &password, options));
        layout->addWidget(new dialogs::PasswordStrengthIndicator(engine, typed));
        layout->addSpacing(12);
        layout->addWidget(new dialogs::ValidationRuleChips(dialogs::permanentPasswordValidationRules(engine), typed));
        QObject::connect(&password, &dialogs::TextController::changed, &window,
                         [this] { typed->set(password.text().trimmed()); });
        password.setText(QStringLiteral("tavelin2024"));

        auto *title = new QLabel(QStringLiteral("Set Password"));
        QFont font = title->font();
        font.setPixelSize(20);
        title->setFont(font);
        shell::CustomAlertDialog::Setup setup;
        setup.title = title;
        setup.content = content;
        shell::DialogButtonOptions outline;
        outline.isOutline = true;
        setup.actions = {shell::dialogButton(engine, QStringLiteral("Cancel"), [] {}, outline),
                         shell::dialogButton(engine, QStringLiteral("OK"), [] {})};
        auto *dialog = new shell::CustomAlertDialog(setup, &window);
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(20, 20, 20, 20);
        outer->addWidget(dialog);
        window.resize(460, window.sizeHint().height());
        window.show();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    shell::MyTheme::installAppStyle();
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);
    engine::Engine engine;
    Panel light(engine, shell::ThemeMode::light);
    Panel dark(engine, shell::ThemeMode::dark);
    QTest::qWait(300);
    const QPixmap left = light.window.grab();
    const QPixmap right = dark.window.grab();
    QPixmap both(left.width() + right.width(), qMax(left.height(), right.height()));
    both.setDevicePixelRatio(left.devicePixelRatio());
    both.fill(Qt::transparent);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, left);
        painter.drawPixmap(left.width() / left.devicePixelRatio(), 0, right);
    }
    const QString path = folder + QStringLiteral("/dialog-fields.png");
    const bool ok = both.save(path);
    qInfo("%s %s", ok ? "wrote" : "failed to write", qPrintable(path));
    return ok ? 0 : 1;
}
