// Failures of the account layer: each kind its own type, the text in English
// (the pages turn them into their own notices).
#pragma once

#include <stdexcept>
#include <string>

namespace quillon::account {

// A refused exchange with the service (a status, a redirect, a lost answer).
class AccountHttpError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The service's certificate was refused (another authority, another name):
// not the service, or a proxy that intercepts the connection.
class AccountCertificateError : public AccountHttpError
{
public:
    using AccountHttpError::AccountHttpError;
};

class AccountTimeoutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A reply that cannot be read (bad UTF-8, a report without groups).
class AccountFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The gateway or its socket is no longer in a state for the call.
class AccountStateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class AccountArgumentError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// A refused credit command, with the service's error word.
class AccountCreditFailure : public std::runtime_error
{
public:
    explicit AccountCreditFailure(std::string error)
        : std::runtime_error("Account credit command refused: " + error)
        , error(std::move(error))
    {
    }
    std::string error;
};

// Why binding this computer to the account failed; thrown as DesktopEnrollmentError.
enum class DesktopEnrollmentFailure { account, installer, group, email, permissions, cancelled, blocked, service, serviceQuery };

class DesktopEnrollmentError : public std::runtime_error
{
public:
    explicit DesktopEnrollmentError(DesktopEnrollmentFailure failure)
        : std::runtime_error("The computer could not be bound to the account.")
        , failure(failure)
    {
    }
    DesktopEnrollmentFailure failure;
};

// The agent service's elevated installation ended with this exit code.
class WindowsServiceRegistrationFailure : public std::runtime_error
{
public:
    explicit WindowsServiceRegistrationFailure(int exitCode)
        : std::runtime_error("The agent service could not be registered (exit code " + std::to_string(exitCode) + ").")
        , exitCode(exitCode)
    {
    }
    int exitCode;
};

// The login can no longer be used; the pages end the signed-in state.
class AccountAuthenticationExpired : public std::runtime_error
{
public:
    AccountAuthenticationExpired()
        : std::runtime_error("The account login has expired.")
    {
    }
};

// PowerShell (or another helper program) could not be started at all.
class AccountProcessError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A local file could not be opened or written.
class AccountFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong JSON type where a reply is otherwise well formed.
class AccountTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillon::account
