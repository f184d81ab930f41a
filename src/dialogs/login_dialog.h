// The sign-in to the directory server: the dialog with account name and
// password and the identity providers the server offers, the code dialog
// for a code sent by e-mail or a second-factor code, and the sign-out
// confirmation. They show in the window's dialog manager.
#pragma once

#include "directory/user_model.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace quillon::directory {

// Opens the sign-in dialog of the user model's window, once per window: a
// second call while it is open gets the same result. True when the sign-in
// stored a token, false after the close button or Escape, none when the
// dialog was closed from outside. Books and groups are pulled before it
// answers, unless none.
QCoro::Task<std::optional<bool>> loginDialog(std::shared_ptr<UserModel> userModel);

// Asks for the code the server asked for; true when the code sign-in stored
// a token, none when cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(std::shared_ptr<UserModel> userModel, std::optional<UserPayload> user,
                                                        std::optional<QString> secret, bool isEmailCode);

// Asks before signing out; "OK" signs out.
void logOutConfirmDialog(std::shared_ptr<UserModel> userModel);

} // namespace quillon::directory
