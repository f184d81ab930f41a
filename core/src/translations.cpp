// The core's language table. A key without a text in the asked language is
// shown as the key itself, which is the English text.
#include "core_registry.h"

#include <algorithm>
#include <map>
#include <optional>

namespace quillon::core {

namespace {

using Table = std::map<std::string, std::string>;

// Turns a text key and a locale name into the text to show, using one fixed table per language.
// translateText asks lookUp for the whole key first, then for the key with the content of its
// first braces taken out, and puts that content back into the text it finds. lookUp brings the
// locale into the spelling of the table names through normalized, then tries the language's own
// table and after it the "en" table. The tables are built on the first call and not changed
// afterwards, so a call leaves no state behind for the next one.
const std::map<std::string, Table> &languages()
{
    // "en" holds the texts of keys that are not English themselves.
    static const std::map<std::string, Table> tables = {
        {"en", {
            {"desk_tip", "Your desktop can be accessed with this ID and password."},
            // Port forwarding.
            {"not_close_tcp_tip", "Don't close this window while you are using the tunnel"},
            // File transfer.
            {"identical_file_tip", "This file is identical to the one already there."},
            {"one-way-file-transfer-tip", "The remote side accepts no files: only transfers from it to this computer are allowed."},
            {"invalid_http", "must start with http:// or https://"},
            // The connection manager.
            {"accept_and_elevate_btn_tooltip", "Accept the connection and elevate UAC permissions."},
            {"no_audio_input_device_tip", "No audio input device found."},
            // Terminals: a remote program asks to put text on the clipboard.
            {"terminal-clipboard-write-tip", "A program in this terminal wants to copy text to your clipboard."},
            {"JumpLink", "View"},
            {"powered_by_me", "Powered by Tavelin"},
            // The About page and the open-source notices.
            {"版本", "Version"},
            {"开源许可", "Open-source licences"},
            {"本软件包含开源组件。", "This software contains open-source components."},
            {"完整许可文本见下方链接。", "The full licence text is behind the link below."},
            {"查看完整许可", "View the full licence"},
            {"完成", "Done"},
            // The permanent password dialog.
            {"password-hidden-tip", "A permanent password is set. It is not shown here: type a new one to change it."},
            {"preset-password-in-use-tip", "The password preset by this build is in use. Set your own to replace it."},
            {"preset_password_warning", "This customised edition comes with a preset password. Anyone who knows this "
                                        "password could take full control of your device. If you did not expect this, "
                                        "uninstall the software immediately."},
            // The account workspace and the account agent service's states.
            {"正在准备", "Preparing"},
            {"正在登记电脑并检查远控组件。", "Registering this computer and checking the remote-control component."},
            {"安装远控服务", "Installing the remote-control service"},
            {"如 Windows 请求管理员权限，请选择「是」。Tavelin会自动检查是否上线。", "If Windows asks for administrator rights, choose \"Yes\". Tavelin checks by itself when the computer comes online."},
            {"正在检查连接", "Checking the connection"},
            {"正在等待这台电脑上线。", "Waiting for this computer to come online."},
            {"状态待刷新", "Status needs a refresh"},
            {"请检查网络，再查看这台电脑的连接状态。", "Check the network, then look at this computer's connection again."},
            {"未绑定", "Not bound"},
            {"绑定会安装Tavelin远控服务。完成后，用同一个Tavelin账号在手机上连接。", "Binding installs the Tavelin remote-control service. Then connect from your phone with the same Tavelin account."},
            {"已绑定 · 在线", "Bound · online"},
            {"手机登录同一个Tavelin账号，在「我的电脑」里选择这台电脑。", "Sign in to the same Tavelin account on your phone and choose this computer under \"My Computers\"."},
            {"已绑定 · 离线", "Bound · offline"},
            {"请检查电脑联网和远控组件是否运行，再刷新状态。", "Check that the computer is online and the remote-control component runs, then refresh."},
            {"待安装远控服务", "Remote-control service not installed"},
            {"这台电脑的绑定尚未完成。安装远控服务后，Tavelin会自动检查上线。", "Binding this computer is not finished. Once the remote-control service is installed, Tavelin checks by itself when it comes online."},
            {"远控服务已禁用", "Remote-control service disabled"},
            {"请由本机管理员启用Tavelin远控服务，然后刷新本机状态。", "Ask this computer's administrator to enable the Tavelin remote-control service, then refresh this computer's status."},
            {"远控服务未启动", "Remote-control service not started"},
            {"服务已安装。请使用有权限的 Windows 账号启动远控服务。", "The service is installed. Start it with a Windows account that has the rights to."},
            {"服务状态待刷新", "Service status needs a refresh"},
            {"暂时无法读取 Windows 服务状态，请刷新本机状态。", "The Windows service status cannot be read right now. Refresh this computer's status."},
            {"等待上线", "Waiting to come online"},
            {"Tavelin正在等待这台电脑连接服务器。可以检查最新状态。", "Tavelin is waiting for this computer to reach the server. You can check the latest status."},
            {"已绑定到其他账号", "Bound to another account"},
            {"请切换回原来的Tavelin账号，继续使用这台电脑的绑定。", "Switch back to the original Tavelin account to keep using this computer's binding."},
            {"已有远控组件", "Remote-control component already present"},
            {"请在网页管理中核对这台电脑的已有绑定。", "Check this computer's existing binding in the web management."},
            {"刷新本机状态", "Refresh this computer"},
            {"切换账号", "Switch account"},
            {"打开网页管理", "Open web management"},
            {"安装并继续绑定", "Install and continue binding"},
            {"检查是否上线", "Check if online"},
            {"重试绑定", "Retry binding"},
            {"绑定这台电脑", "Bind this computer"},
            {"设备状态暂时不可用。", "Device status is unavailable right now."},
            {"当前没有在线电脑。", "No computer is online."},
            {"没有找到匹配的电脑。", "No matching computer."},
            {"正在读取设备列表。", "Reading the device list."},
            {"在另一台电脑上登录同一账号并完成绑定，它就会出现在这里。", "Sign in to the same account on another computer and bind it; it then shows here."},
            // The account center.
            {"Tavelin账户", "Tavelin account"},
            {"请先登录", "Please sign in first"},
            {"在「我的电脑」登录后，此处会同步显示同一个账号。", "Once you sign in on \"My computer\", the same account shows here."},
            {"前往登录", "Go to sign-in"},
            {"用户管理员 · 已登录", "User administrator · signed in"},
            {"已登录", "Signed in"},
            {"本机保持登录至 ", "Signed in on this computer until "},
            {"修改密码", "Change password"},
            {"用户管理", "Users"},
            {"远控使用时长", "Remote-control time"},
            {"刷新使用时长", "Refresh the usage"},
            {"按当前账号已结束的远控会话统计，覆盖登录Tavelin账号的各端。", "Counted from this account's finished remote-control sessions, on every device signed in to the Tavelin account."},
            {"暂时无法读取统计，可以刷新重试。", "The usage cannot be read right now; refresh to try again."},
            {"今天", "Today"},
            {"近 7 天", "Last 7 days"},
            {"近 30 天", "Last 30 days"},
            {"近 30 天会话", "Sessions in 30 days"},
            {" 次", " sessions"},
            {" 小时 ", " h "},
            {" 分 ", " min "},
            {" 分", " min"},
            {" 秒", " s"},
            {"退出Tavelin账号？", "Sign out of the Tavelin account?"},
            {"退出后，此设备会清除已保存的登录会话。", "Signing out removes the login saved on this device."},
            {"退出", "Sign out"},
            {"关闭", "Close"},
            {"已授权查看的用户。新建、停用和权限修改在网页后台完成。", "Users you may view. Adding, disabling and changing rights is done in the web console."},
            {"打开网页后台", "Open the web console"},
            {"用户管理员", "User administrator"},
            {"没有可查看的用户。", "There are no users to view."},
            {"用户清单暂不可用，请检查账号权限。", "The user list is unavailable. Check the account's rights."},
            {"无法打开网页管理员控制台，请稍后重试。", "The web administration console cannot be opened. Please try again later."},
            {"修改成功后，本机将退出并要求使用新密码登录。", "After the change, this computer signs out and asks you to sign in with the new password."},
            {"当前密码", "Current password"},
            {"新密码", "New password"},
            {"确认新密码", "Confirm the new password"},
            {"确认修改", "Change"},
            {"正在提交…", "Submitting…"},
            {"请填写有效密码", "Enter a valid password"},
            {"新密码必须与当前密码不同", "The new password must differ from the current one"},
            {"两次输入的新密码不一致", "The two new passwords differ"},
            {"当前密码不正确。", "The current password is not correct."},
            {"新密码近期已使用过，请换一个。", "The new password was used recently; choose another."},
            {"新密码过于常见，请换一个。", "The new password is too common; choose another."},
            {"服务器未接受新密码，请检查密码要求。", "The server did not accept the new password. Check the password rules."},
            {"登录已失效，请重新登录后修改密码。", "The login is no longer valid. Sign in again, then change the password."},
            {"未收到服务器确认，请先核对密码是否已生效。", "The server did not confirm. Check whether the new password is already in effect."},
            {"密码已修改，请使用新密码登录。", "The password was changed. Sign in with the new password."},
            // The cloud desktop's session view.
            {"适应窗口", "Fit to window"},
            {"适屏", "Fit"},
            {"原始比例 · 100%", "Original size · 100%"},
            {"缩小画面", "Zoom out"},
            {"放大画面", "Zoom in"},
            {"平移画面", "Pan"},
            {"发送文字", "Send text"},
            {"输入文字", "Type text"},
            {"远程快捷键", "Remote shortcuts"},
            {"全屏 · F11", "Full screen · F11"},
            {"全屏", "Full screen"},
            {"退出全屏 · F11", "Exit full screen · F11"},
            {"退出全屏", "Exit full screen"},
            {"结束连接", "End the connection"},
            {"结束", "End"},
            {"切换窗口 · Alt+Tab", "Switch windows · Alt+Tab"},
            {"任务管理器 · Ctrl+Shift+Esc", "Task Manager · Ctrl+Shift+Esc"},
            {"显示桌面 · Win+D", "Show the desktop · Win+D"},
            {"向远程电脑输入文字", "Type text on the remote computer"},
            {"可使用本机输入法，也可粘贴文字", "Type with this computer's input method, or paste text"},
            {"发送到电脑", "Send to the computer"},
            {"取消", "Cancel"},
            {"已连接", "Connected"},
            {"无法切换全屏，请尝试最大化窗口。", "Full screen could not be switched. Try maximising the window."},
            {"双重验证", "Two-step verification"},
            {"登录Tavelin", "Sign in to Tavelin"},
            {"为 {} 输入身份验证器或备用验证码。", "Enter the authenticator or backup code for {}."},
            {"手机和电脑使用同一个Tavelin账号。", "Use the same Tavelin account on your phone and computer."},
            // The account tab's form and notices.
            {"Tavelin账号", "Tavelin account"},
            {"密码", "Password"},
            {"在这台电脑保持登录", "Stay signed in on this computer"},
            {"登录后绑定这台电脑", "Bind this computer after signing in"},
            {"首次安装需要在这台电脑上确认。", "The first installation must be confirmed on this computer."},
            {"登录", "Sign in"},
            {"登录并绑定", "Sign in and bind"},
            {"验证并登录", "Verify and sign in"},
            {"验证并绑定", "Verify and bind"},
            {"重试恢复登录", "Retry the saved login"},
            {"返回登录", "Back to sign-in"},
            {"身份验证器或备用验证码", "Authenticator or backup code"},
            {"显示密码", "Show password"},
            {"隐藏密码", "Hide password"},
            {"请填写此项", "Please fill in this field"},
            {"返回", "Back"},
            {"登录已保存在此设备，有效至 ", "Login saved on this device until "},
            {"无法读取本机账号，请重新登录。", "The account saved on this computer cannot be read. Please sign in again."},
            {"正在等待网络恢复，将自动重试登录。", "Waiting for the network; the login will be retried automatically."},
            {"暂时无法恢复登录，请检查网络后重试。", "The login cannot be restored right now. Check the network and try again."},
            {"登录已过期，请重新登录。", "The login has expired. Please sign in again."},
            {"当前已登录，本机未能保存更新的登录状态。", "Signed in, but the renewed login could not be saved on this computer."},
            {"暂时无法更新设备状态，请检查网络后刷新。", "The computers' status cannot be updated right now. Check the network and refresh."},
            {"本机登录记录清除失败，请重新打开后重试。", "The saved login could not be removed from this computer. Reopen the app and try again."},
            {"无法打开浏览器，请访问 {}。", "The browser cannot be opened. Please visit {}."},
            {"无法清除本机旧会话，请重试。", "The old saved session could not be removed. Please try again."},
            {"登录未通过，请重新输入账号密码。", "Sign-in failed. Enter your account and password again."},
            {"验证码未通过，请输入新的验证码。", "The code was not accepted. Enter a new code."},
            {"验证已结束，请重新登录后再输入验证码。", "The verification has ended. Sign in again, then enter a code."},
            {"当前已登录，本机未能保存登录状态。", "Signed in, but the login could not be saved on this computer."},
            {"当前已登录，服务器未提供可恢复的登录会话。", "Signed in, but the server gave no session that can be restored."},
            {"账号服务连接失败，请检查网络后重试。", "Cannot reach the account service. Check the network and try again."},
            {"连接服务失败，请检查网络后重试绑定。", "Cannot reach the service. Check the network and bind again."},
            {"网页账号管理", "Web account management"},
            {"启动设置", "Startup settings"},
            {"查看本机状态并连接已授权的电脑。", "See this computer's status and connect to authorised computers."},
            {"账号操作", "Account actions"},
            {"这台电脑", "This computer"},
            {"账号远控服务", "Account remote-control service"},
            {"正在检查", "Checking"},
            {"远程设备", "Remote devices"},
            {"显示最近一次查询结果", "Showing the last results"},
            {"{} 台在线 · 共 {} 台", "{} online · {} in total"},
            {"刷新", "Refresh"},
            {"搜索电脑", "Search computers"},
            {"清除搜索", "Clear search"},
            {"仅看在线", "Online only"},
            {"连接", "Connect"},
            {"在线", "Online"},
            {"离线", "Offline"},
            {"待刷新", "Needs refresh"},
            {"退出账号", "Sign out"},
            {"电脑名称", "Computer name"},
            {"状态", "Status"},
            {"操作", "Action"},
            {"尚未安装", "Not installed"},
            {"等待本机绑定确认", "Waiting for this computer's binding"},
            {"运行中 · 随 Windows 启动", "Running · starts with Windows"},
            {"运行中 · 手动启动", "Running · manual start"},
            {"正在启动", "Starting"},
            {"已停止", "Stopped"},
            {"已在 Windows 中禁用", "Disabled in Windows"},
            {"需要管理员确认", "Needs administrator approval"},
            {"暂时无法读取", "Cannot be read right now"},
            // The account center's credits panel: "{}" is where a number goes.
            {"点数与时长", "Points and time"},
            {"刷新点数", "Refresh points"},
            {"管理员账号免限额。收款确认可在网页工作台的点数与时长办理。", "Administrator accounts have no limits. Confirm payments under Points and time in the web console."},
            {"本月赠送高速", "High-speed time this month"},
            {"今日免费", "Free today"},
            {"点数可用高速", "High-speed time from points"},
            {"点数可用", "Time from points"},
            {"余额 {} 点", "Balance {} points"},
            {"{} 分 {} 秒", "{} min {} s"},
            {"{} 小时 {} 分", "{} h {} min"},
            {"基础线路不限时。赠送高速时长在北京时间每月 1 日零点刷新。没有高速余额时自动降档。", "The basic line has no time limit. Free high-speed time renews at midnight Beijing time on the 1st of each month. Without high-speed time left, the line steps down by itself."},
            {"北京时间零点刷新免费时长。用完后，每分钟消耗 1 点。", "Free time renews at midnight Beijing time. Once it is used up, each minute costs 1 point."},
            {"正在使用基础线路", "Using the basic line"},
            {"正在使用高速线路", "Using the high-speed line"},
            {"提交充值单，管理员核对实际到账后加点。", "Place a top-up order; an administrator adds the points once the payment has arrived."},
            {"{} 点", "{} points"},
            {"已入账", "Paid"},
            {"已撤销", "Cancelled"},
            {"待确认", "Awaiting confirmation"},
            {"订单号 {}", "Order number {}"},
            {"撤销订单", "Cancel order"},
            {"撤销待确认订单？", "Cancel the pending order?"},
            {"请先确认这笔订单尚未付款。", "First make sure this order has not been paid."},
            {"已生成待确认充值单。", "Top-up order placed, awaiting confirmation."},
            {"订单已撤销。", "Order cancelled."},
            {"已有待确认的订单，请刷新查看。", "An order is already awaiting confirmation. Refresh to see it."},
            {"套餐已变更，请刷新后再试。", "The pack has changed. Refresh and try again."},
            {"该订单已入账，请刷新查看。", "This order has already been paid. Refresh to see it."},
            {"暂时无法处理订单，请刷新后再试。", "The order cannot be processed right now. Refresh and try again."},
            {"未收到订单结果，请刷新查看。", "No order result was received. Refresh to check."},
            // A cloud desktop's touch view and its keyboard bar.
            {"缩小画面", "Zoom out"},
            {"放大画面", "Zoom in"},
            {"适屏", "Fit"},
            {"恢复适屏", "Back to fit"},
            {"输入到电脑", "Type to the computer"},
            {"轻点电脑画面放置光标", "Tap the screen to place the cursor"},
            {"点选光标", "Place the cursor by tapping"},
            {"取消点选光标", "Stop placing the cursor"},
            {"收起键盘", "Hide the keyboard"},
            {"回车", "Enter"},
            {"退格", "Backspace"},
            {"请先验证Tavelin账号邮箱，再绑定这台电脑。", "Verify your Tavelin account e-mail before binding this computer."},
            {"当前账号没有添加电脑的权限。", "This account may not add computers."},
            {"电脑登记未完成，请刷新后重试。", "The computer's registration is incomplete. Refresh and try again."},
            {"远控服务安装失败。请用 Windows 管理员账号重试绑定。",
             "The remote service could not be installed. Bind again with a Windows administrator account."},
            {"已取消 Windows 授权。准备好后可以重试绑定。", "Windows authorization was cancelled. Bind again when you are ready."},
            {"Windows 阻止了远控服务安装。请让这台电脑的管理员查看安全记录。",
             "Windows blocked the remote service installation. Ask this computer's administrator to check the security log."},
            {"远控组件校验失败。请刷新后重新下载组件。", "The remote component failed verification. Refresh and download it again."},
            {"无法把远控组件保存到 Windows 程序目录（诊断 18）。",
             "The remote component could not be saved to the Windows program folder (diagnostic 18)."},
            {"Windows 程序目录已有同名文件夹或无法写入（诊断 19）。请联系管理员核对。",
             "The Windows program folder has a folder of that name or cannot be written (diagnostic 19). Ask your administrator."},
            {"Windows 没有返回远控服务的注册状态（诊断 15）。请刷新本机状态。",
             "Windows did not report the remote service's registration (diagnostic 15). Refresh this computer's state."},
            {"Windows 暂时无法读取远控服务状态。请刷新本机状态。",
             "Windows cannot read the remote service's state right now. Refresh this computer's state."},
            {"连接服务失败，请检查网络后重试绑定。", "Could not reach the service. Check the network and bind again."},
            // The main window's navigation keeps these keys.
            {"我的电脑", "My Computers"},
            {"远程协助", "Remote Assistance"},
            {"设置", "Settings"},
            // The home tab's connection page.
            {"输入对方的设备 ID 发起连接。", "Enter the other device's ID to start a connection."},
            {"连接对方电脑", "Connect to another computer"},
            {"对方设备 ID", "Remote device ID"},
            {"会话记录", "Sessions"},
            // The home tab: this device's panel, the status bar and the help cards.
            {"本机设备 ID", "This device's ID"},
            {"复制本机设备 ID", "Copy this device's ID"},
            {"一次性密码", "One-time password"},
            {"复制一次性密码", "Copy the one-time password"},
            {"刷新一次性密码", "New one-time password"},
            {"连接需本机确认", "Connections need a click on this device"},
            {"访问使用固定密码", "Access takes the permanent password"},
            {"访问验证设置", "Access settings"},
            {"设备 ID 服务已暂停", "The device ID service is paused"},
            {"设备 ID 已就绪", "The device ID is ready"},
            {"设备 ID 正在连接", "The device ID is connecting"},
            {"设备 ID 无法连接", "The device ID cannot connect"},
            {"开启设备 ID 服务", "Start the device ID service"},
            {"正在开启…", "Starting…"},
            {"设备 ID 服务未开启，请确认 Windows 权限后重试。",
             "The device ID service did not start. Check the Windows permissions and try again."},
            {"无法启动设备 ID 服务，请重试。", "The device ID service could not be started. Please try again."},
            {"outgoing_only_desk_tip", "You can connect to other devices from here."},
            {"install_tip", "Install Tavelin on this computer for the best experience."},
            {"download-new-version-failed-tip", "The download failed. You can download the new version by hand, or try again."},
            {"{}-to-update-tip", "The new version of {} is downloaded and checked. The update starts by itself in a few seconds."},
            {"connecting_status", "Connecting to the network..."},
            {"not_ready_status", "Not ready. Please check your connection"},
            {"setup_server_tip", "set up your own server for faster connections"},
            {"new-version-of-{}-tip", "There is a newer version of {} available"},
            // The install window and the printer driver hint.
            {"agreement_tip", "By starting the installation, you accept the license agreement."},
            {"install-directory-not-empty-tip", "The installation folder is not empty. Files in it may be overwritten."},
            {"printer-{}-not-installed-tip", "The {} printer driver is not installed."},
            // The dialogs' input fields.
            {"verification_tip", "A verification code has been sent to your e-mail address. Enter it to continue."},
            // The peer lists' empty tabs.
            {"empty_recent_tip", "No recent sessions yet. The computers you connect to will show here."},
            {"empty_favorite_tip", "No favorites yet."},
            {"empty_lan_tip", "No computers found on this network yet."},
            {"empty_address_book_tip", "This address book is empty."},
            // The sign-in dialogs.
            {"Continue with {}", "Continue with {}"},
            {"logout_tip", "Are you sure you want to sign out?"},
            {"network_error_tip", "Please check your network connection, then click Retry."},
            // The server settings, change-ID and whitelist dialogs.
            {"api_server_connection_tip",
             "Requests to this API server go over plain HTTP: your sign-in and address book cross the network unencrypted."},
            {"api_server_empty_tip",
             "Without an API server, requests go to the ID server over plain HTTP: your sign-in and address book cross the "
             "network unencrypted."},
            {"id_change_tip", "Your new ID begins with a letter and has 6 to 16 characters: letters a to z, digits, \"-\" and \"_\"."},
            {"id_in_use_tip", "This ID is already in use."},
            {"id_whitelist_caveat_tip", "While the list is not empty, only the IDs on it can connect to this computer."},
            {"id_whitelist_wildcard_tip", "\"*\" in an entry is a wildcard."},
            {"invalid_id_tip", "This ID cannot be used: it must begin with a letter and have 6 to 16 letters, digits, \"-\" or \"_\"."},
            {"whitelist_cidr_tip", "An entry is an IPv4 or IPv6 address, or a network such as 192.168.1.0/24."},
            {"whitelist_sep", "Separate the entries with commas, semicolons, blanks or new lines."},
            // The security dialogs.
            {"enable-2fa-title", "Enable two-factor authentication"},
            {"enable-2fa-desc", "Scan the QR code with an authenticator app, or type the key below into it, then enter the "
                                "code it shows. Incoming connections will then ask for such a code."},
            {"wrong-2fa-code", "The code is wrong or has expired."},
            {"enable-bot-desc", "Create a bot with Telegram's BotFather, send it a message, then enter the bot's token "
                                "here. The bot will send you the codes of incoming connections."},
            {"invalid_bot_token", "This is not a bot token: it has the form 123456789:ABC-DEF..."},
            {"pin_length_tip", "A PIN has 4 to 128 characters."},
            // The Security tab of the settings.
            {"cancel-2fa-confirm-tip", "Switch two-factor authentication off? Incoming connections will no longer ask for a code."},
            {"cancel-bot-confirm-tip", "Switch the Telegram bot off? It will no longer send you the codes."},
            {"enable-bot-tip", "A Telegram bot sends you the codes of incoming connections."},
            {"enable-trusted-devices-tip", "Devices you trust skip the second factor until their trust expires."},
            {"whitelist_tip", "Only the IP addresses on the whitelist can connect to this computer."},
            {"id_whitelist_tip", "Only the IDs on the whitelist can connect to this computer."},
            {"auto_disconnect_option_tip", "Automatically close incoming sessions after a period of user inactivity"},
            {"keep-awake-during-incoming-sessions-label", "Keep the screen awake during incoming sessions"},
            {"allow-only-conn-window-open-tip", "Only allow connections while the connection window is open"},
            // The address-book dialogs.
            {"share_warning_tip", "Everyone who can read this shared address book can connect to the peer with this password."},
            // The connection dialogs and the end-of-connection note.
            {"verify_quillon_password_tip", "Enter the access password of the remote device."},
            {"terminal-admin-login-tip", "Log in with an administrator account of the remote device to open an administrator terminal."},
            {"enter-2fa-title", "Two-factor authentication"},
            {"note-at-conn-end-tip", "Ask for a note at the end of each connection"},
            {"input note here", "Write a note about this connection"},
            // The session's message boxes.
            {"relay_hint_tip", "A direct connection may not be possible here. Try connecting via the relay server."},
            {"remote_restarting_tip", "The remote device is restarting. Close this box and reconnect in a moment."},
            // Elevation on the peer.
            {"request_elevation_tip", "You can also request elevation if someone is on the remote side."},
            {"wait_accept_uac_tip", "Please wait for the remote user to accept the UAC dialog."},
            {"still_click_uac_tip", "The remote user still has to click OK on the UAC window of the running program."},
            {"elevation_username_tip", "Enter the username, or domain\\username"},
            {"elevated_foreground_window_tip",
             "The current window of the remote desktop needs higher privileges to operate, so the mouse and keyboard cannot be used for now."},
            // The group tab of the peer directory.
            {"pull_group_failed_tip", "Failed to refresh the group"},
            {"upgrade_quillon_server_pro_to_{1.1.10}_tip", "Please upgrade the directory server to version 1.1.10 or newer."},
            {"upgrade_quillon_server_pro_to_{}_tip", "Please upgrade the directory server to version {} or newer."},
            // Address books.
            {"pull_ab_failed_tip", "Failed to refresh address book"},
            {"push_ab_failed_tip", "Failed to sync the address book to the server"},
            {"ab_web_console_tip", "More on the web console"},
            {"exceed_max_devices", "You have reached the maximum number of managed devices."},
            {"synced_peer_readded_tip", "The devices that were present in the recent sessions will be synchronized back to the address book."},
            // A print job from the peer, and the screenshot of its display.
            {"print-incoming-job-confirm-tip", "The remote computer sent a print job. Print it on this computer?"},
            {"use-the-default-printer-tip", "Use the default printer"},
            {"use-the-selected-printer-tip", "Use the printer selected below"},
            {"save-settings-tip", "Save the settings"},
            {"dont-show-again-tip", "Don't show this again"},
            {"screenshot-action-tip", "Save the screenshot to a file or copy it to the clipboard."},
            {"screenshot-merged-screen-not-supported-tip", "A screenshot of several displays at once is not supported. Show a single display first."},
            // The session's keyboard and control menus, and the settings of new sessions.
            {"swap-left-right-mouse", "Swap left and right mouse buttons"},
            {"show_monitors_tip", "Show monitors in the toolbar"},
            {"ScrollAuto", "Scroll automatically"},
            {"ScrollEdge", "Scroll at the edges"},
            // The Network tab and its proxy dialog.
            {"websocket_tip", "Connect over WebSocket (port 443 style), which passes most proxies and firewalls."},
            {"server-oss-not-support-tip", "Note: the open-source server does not support this."},
            {"allow-insecure-tls-fallback-tip",
             "When the server's certificate cannot be verified, connect over TLS anyway instead of failing."},
            {"disable-udp-tip", "Use TCP only. Connections may be slower, but pass networks that block UDP."},
            {"default_proxy_tip", "The scheme is socks5:// when none is given, e.g. 192.168.1.1:1080 or http://proxy.example:8080."},
            {"privacy_mode_impl_mag_tip", "Privacy mode 1 (screen overlay)"},
            {"privacy_mode_impl_virtual_display_tip", "Privacy mode 2 (virtual display)"},
            {"wayland-keyboard-input-disabled-tip", "Keyboard input to this Wayland session is off"},
            {"wayland-keyboard-input-consent-tip",
             "Typing the clipboard into the remote Wayland session needs its keyboard input to be allowed. Allow it and go on?"},
            {"remember-wayland-keyboard-choice-tip", "Remember this choice for this device"},
            {"wayland-keyboard-input-reset-choice-tip", "Ask again before typing into this Wayland session"},
            // Relative mouse mode.
            {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet. Please try again in a moment."},
            {"rel-mouse-not-supported-peer-tip", "The remote side does not support relative mouse mode."},
            {"rel-mouse-lock-failed-tip", "The mouse cursor could not be locked. Relative mouse mode is off."},
            {"rel-mouse-exit-{Ctrl+Alt}-tip", "Press Ctrl+Alt to leave relative mouse mode."},
            {"rel-mouse-permission-lost-tip", "The keyboard permission was withdrawn. Relative mouse mode is off."},
            // The keyboard shortcuts page and its recording dialog; "{}" is where a label goes.
            {"shortcut-page-description", "Key combinations for actions in remote sessions. They apply while keyboard shortcuts are enabled."},
            {"shortcut-recording-instruction", "Press the key combination you want to use for this action."},
            {"shortcut-recording-press-keys-tip", "Press keys..."},
            {"shortcut-must-include-modifiers", "The combination must include {}."},
            {"shortcut-key-not-supported", "{} cannot be used in a shortcut."},
            {"shortcut-already-bound-to", "Already bound to"},
            {"shortcut-reset-confirm-tip", "Reset every shortcut to the defaults for this platform?"},
            // The keyboard input sources the toolbar's Keyboard menu offers.
            {"input_source_1_tip", "Input source 1"},
            {"input_source_2_tip", "Input source 2"},
            // The General, Account and Printer tabs of the settings.
            {"allow-remote-toolbar-docking-any-edge", "Allow docking the remote toolbar at any edge"},
            {"port-forward-mux-tip", "Port forwards to the same peer share one connection instead of opening one each."},
            {"texture_render_tip", "Draws remote screens through the GPU. Turn it off if the image flickers or stays black."},
            {"d3d_render_tip", "Draws remote screens with Direct3D on Windows."},
            {"relay-fallback-delay-tip", "How long to try a direct WebRTC connection before falling back to the relay. Empty: the default."},
            {"relay-fallback-delay-invalid-tip", "Enter seconds above 0 and below 100, with at most one decimal."},
            {"sync-clipboard-between-sessions-tip", "Text copied in one remote session can be pasted into another."},
            {"keep-awake-during-outgoing-sessions-label", "Keep this computer awake during outgoing sessions"},
            {"shortcut-passthrough-tip", "Key combinations that are no shortcut go to the remote computer."},
            {"clear_Wayland_screen_selection_tip", "Forget the screen chosen for Wayland screen sharing; you will be asked again."},
            {"confirm_clear_Wayland_screen_selection_tip", "Clear the stored Wayland screen selection?"},
            {"printer-os-requirement-tip", "The printer needs Windows 10 or later."},
            {"printer-requires-installed-{}-client-tip", "The printer needs an installed {} client."},
            {"printer-{}-ready-tip", "The {} printer is installed and ready."},
            {"auto-print-tip", "Print incoming jobs without asking"},
        }},
        {"de", {
            {"Cancel", "Abbrechen"},
            {"Close", "Schließen"},
            {"Connect", "Verbinden"},
            {"ID", "ID"},
            {"OK", "OK"},
            {"Password", "Passwort"},
            {"Remote ID", "Entfernte ID"},
            {"Settings", "Einstellungen"},
            // What the simulated peers say while connecting.
            {"2FA code", "2FA-Code"},
            {"Connected, waiting for image...", "Verbunden, warte auf Bild..."},
            {"Connecting...", "Verbinden..."},
            {"Connection Error", "Verbindungsfehler"},
            {"Connection in progress. Please wait.", "Verbindung wird hergestellt. Bitte warten."},
            {"Connection lost", "Verbindung verloren"},
            {"Password Required", "Passwort erforderlich"},
            {"Please enter your 2FA code", "Bitte geben Sie Ihren 2FA-Code ein"},
            {"Please enter your password", "Bitte geben Sie Ihr Passwort ein"},
            {"Please wait for the remote side to accept your session request...",
             "Bitte warten Sie, bis die Gegenseite Ihre Sitzungsanfrage annimmt..."},
            {"Prompt", "Hinweis"},
            {"Remote desktop is offline", "Der entfernte Desktop ist offline"},
            {"Successful", "Erfolgreich"},
            {"The remote side refused your session request", "Die Gegenseite hat Ihre Sitzungsanfrage abgelehnt"},
            {"Wrong 2FA Code", "Falscher 2FA-Code"},
            {"Wrong Password", "Falsches Passwort"},
        }},
        {"fr", {
            {"Cancel", "Annuler"},
            {"Close", "Fermer"},
            {"Connect", "Se connecter"},
            {"OK", "OK"},
            {"Password", "Mot de passe"},
            {"Remote ID", "ID distant"},
            {"Settings", "Paramètres"},
            {"2FA code", "Code 2FA"},
            {"Connected, waiting for image...", "Connecté, en attente de l'image..."},
            {"Connecting...", "Connexion..."},
            {"Connection Error", "Erreur de connexion"},
            {"Connection in progress. Please wait.", "Connexion en cours. Veuillez patienter."},
            {"Connection lost", "Connexion perdue"},
            {"Password Required", "Mot de passe requis"},
            {"Please enter your 2FA code", "Veuillez saisir votre code 2FA"},
            {"Please enter your password", "Veuillez saisir votre mot de passe"},
            {"Please wait for the remote side to accept your session request...",
             "Veuillez attendre que le côté distant accepte votre demande de session..."},
            {"Prompt", "Information"},
            {"Remote desktop is offline", "Le bureau distant est hors ligne"},
            {"Successful", "Réussi"},
            {"The remote side refused your session request", "Le côté distant a refusé votre demande de session"},
            {"Wrong 2FA Code", "Code 2FA incorrect"},
            {"Wrong Password", "Mot de passe incorrect"},
        }},
        {"zh-cn", {
            {"Cancel", "取消"},
            {"Close", "关闭"},
            {"Connect", "连接"},
            {"OK", "确认"},
            {"Password", "密码"},
            {"Remote ID", "远程 ID"},
            {"Settings", "设置"},
            {"2FA code", "双重认证代码"},
            {"Connected, waiting for image...", "已连接，等待画面..."},
            {"Connecting...", "正在连接..."},
            {"Connection Error", "连接错误"},
            {"Connection in progress. Please wait.", "正在连接，请稍候。"},
            {"Connection lost", "连接已断开"},
            {"Password Required", "需要密码"},
            {"Please enter your 2FA code", "请输入双重认证代码"},
            {"Please enter your password", "请输入密码"},
            {"Please wait for the remote side to accept your session request...", "请等待远端接受您的会话请求..."},
            {"Prompt", "提示"},
            {"Remote desktop is offline", "远程桌面不在线"},
            {"Successful", "成功"},
            {"The remote side refused your session request", "远端拒绝了您的会话请求"},
            {"Wrong 2FA Code", "双重认证代码错误"},
            {"Wrong Password", "密码错误"},
            {"我的电脑", "我的电脑"},
            {"远程协助", "远程协助"},
            {"设置", "设置"},
            {"General", "常规"},
            {"Theme", "主题"},
            {"Language", "语言"},
            {"Default", "默认"},
            {"Service", "服务"},
            {"Start", "启动"},
            {"Stop", "停止"},
            {"Other", "其他"},
            {"Recording", "录屏"},
            // Card titles of the other settings tabs.
            {"Security", "安全"},
            {"Permissions", "权限"},
            {"Network", "网络"},
            {"Other Default Options", "其他默认选项"},
            {"Account", "账户"},
            {"Login", "登录"},
            {"Incoming Print Jobs", "传入的打印任务"},
            {"Outgoing Print Jobs", "传出的打印任务"},
            // The file-transfer window's pane titles.
            {"Local Computer", "本地电脑"},
            {"Remote Computer", "远程电脑"},
            {"Send", "发送"},
            {"Receive", "接收"},
        }},
    };
    // The map is a function-local static, so C++ builds it once, even when several threads make
    // the first call together, and it lives until the program ends. Handing out a const reference
    // spares a copy of several hundred strings per lookup and keeps the iterators that lookUp
    // takes from it valid. The outer names must be lower case with hyphens, as "zh-cn" is: a table
    // named "zh-CN" would not be found, because lookUp searches for the normalized spelling.
    return tables;
}

// Brings the spellings of a locale to the one form used for the table names: "zh_CN", "zh-CN" and
// "ZH-cn" all become "zh-cn". The parameter is taken by value, so the work is done on a copy and
// the caller's string stays as it was. Nothing is checked or cut off here: an empty name stays
// empty, and a name without a table passes through for lookUp to deal with.
std::string normalized(std::string locale)
{
    // Locale names come with either separator, while the tables and the shortening in lookUp know
    // the hyphen. Without this step "zh_CN" would miss the "zh-cn" table, and "de_AT" would have
    // no hyphen at which lookUp could cut it down to "de", so both would end up with English
    // texts. Every underscore is replaced, not just the first.
    std::replace(locale.begin(), locale.end(), '_', '-');
    // The lambda takes an unsigned char because std::tolower is defined for values in that range
    // and for EOF; a plain char may be signed, and a byte of 0x80 or above would then arrive as a
    // negative number. Letters are changed in place, one byte at a time, so the length stays the
    // same. Digits and hyphens come through unchanged.
    std::transform(locale.begin(), locale.end(), locale.begin(), [](unsigned char c) { return std::tolower(c); });
    // The result is a search key, not something to show. Further parts of the name are still in
    // it: "de_DE.UTF-8" is now "de-de.utf-8", which has no table of its own, and lookUp then cuts
    // it at the first hyphen and arrives at "de".
    return locale;
}

} // namespace

namespace {

// Searches in a fixed order: the table of the full locale or, where there is none, the table of
// the language before the first hyphen; then, for a Chinese locale, the key itself if it is not
// plain ASCII; then the "en" table. An empty optional means that none of these had a text, which
// translateText must be able to tell from a text that equals its key, such as "OK" in the German
// table. For "fr-CA", "Cancel" gives "Annuler" from "fr", while "desk_tip" gives the English
// sentence.
std::optional<std::string> lookUp(const std::string &name, const std::string &locale)
{
    // Kept as a reference so that each find and each end() below belongs to the same map. With a
    // copy the comparisons would still work, but every lookup would duplicate all the languages.
    const auto &tables = languages();
    // Not const, because the name may be shortened below. The later test for Chinese reads this
    // variable too, so it sees the normalized and perhaps shortened name: "zh_TW" is "zh-tw" here
    // and "zh" after the cut, and both begin with "zh".
    std::string key = normalized(locale);
    // The full name goes first so that a regional table wins over a general one. "zh-cn" is found
    // at this step; shortened to "zh" it would match nothing, since no table has that name.
    auto table = tables.find(key);
    // The shorter name is tried when the full one has no table, not when a table merely lacks the
    // key. If a "de-at" table were added beside "de", a key missing from it would go on to the
    // English table and would not be looked up in "de". Such a regional table therefore has to
    // hold every text that should appear in its language.
    if (table == tables.end()) {
        // "de-AT" reads the "de" table.
        key = key.substr(0, key.find('-'));
        // A name without a hyphen makes find return npos, and substr then yields the whole name,
        // so this second search repeats the first miss and does no harm. The same holds for an
        // empty locale. "es-MX" becomes "es", which has no table either, and the iterator stays at
        // end() for the test that follows.
        table = tables.find(key);
    }
    // Both searches may have failed, and an end() iterator must not be dereferenced. An unknown
    // language skips its own table this way and goes on to the English one, so a locale that
    // nobody has translated is no error.
    if (table != tables.end()) {
        // Keys are compared byte for byte, with case, punctuation and blanks. "Connecting..." is a
        // key of the German table, while "connecting..." or "Connecting" would miss it. Whoever
        // changes the wording of a key has to change it in each table that holds it and at the
        // places that ask for it, or the text falls back to English or to the key.
        auto text = table->second.find(name);
        // A miss is not the end of the search, as the smaller tables cover just part of the keys.
        // "desk_tip" is absent from "de", so a German locale gets its English sentence further
        // down. The test is whether the entry exists and not whether it has content: an entry with
        // an empty text would be returned as the translation.
        if (text != table->second.end())
            return text->second;
    }
    // A key written in Chinese is already the Chinese text; the English table must not replace it.
    const bool chinese = key.rfind("zh", 0) == 0;
    // In UTF-8 every byte of a character outside ASCII is 0x80 or above, so one such byte is
    // enough to tell a Chinese key from names like "desk_tip" or "Cancel". The cast matters where
    // char is signed: the byte 0xE5 would otherwise compare as a negative number, and the test
    // would be false for every key. An empty key has no such byte and gives false.
    const bool nonAscii = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // This has to stand after the search in the locale's own table, so that an entry there can
    // still give a Chinese key another wording, and before the English search. "完成" has no entry
    // in "zh-cn"; without this return a Chinese user would read "Done". Both conditions are
    // needed: "desk_tip" is no readable text in any language, so under a Chinese locale it goes on
    // to the English sentence, and under a French one "完成" becomes "Done".
    if (chinese && nonAscii)
        return name;
    // The result is used without a comparison to end(), so languages() must keep a table with
    // exactly this name. Renaming or removing "en" would break each lookup that gets this far,
    // whatever locale was asked for.
    const auto english = tables.find("en");
    // Reached by languages without a table, by keys that a language's own table lacks, and by
    // plain ASCII keys under a Chinese locale. When the locale was English to begin with, the same
    // table is searched a second time with the same miss, which costs a little time and does not
    // change the result.
    auto text = english->second.find(name);
    // An English text is preferred to the bare key because many keys are symbolic names or Chinese
    // sentences. A French user who gets "Settings needs a refresh" style gaps filled in English
    // can still read them, whereas "not_ready_status" would mean nothing on the screen.
    if (text != english->second.end())
        return text->second;
    // Reports that there is no entry instead of returning the name, since translateText still has
    // work to do in that case: it looks for braces in the key and tries again with the pattern.
    // Keys that are English already, such as "Cancel" under "en", regularly end here, so an empty
    // result is an ordinary outcome and not a failure.
    return std::nullopt;
}

} // namespace

// Always gives a string to show, in up to three steps: the text of the whole key, the text of the
// key's pattern with the value filled in, or the key itself, without its first pair of braces if
// it has one. For "printer-{PDF}-ready-tip" the whole key has no entry, the pattern
// "printer-{}-ready-tip" has one, and the result is "The PDF printer is installed and ready." Only
// the first pair of braces is treated as a value.
std::string translateText(const std::string &name, const std::string &locale)
{
    // The whole key must be tried before its braces are looked at, because some entries have
    // braces with content in their own names. "rel-mouse-exit-{Ctrl+Alt}-tip" is one of them:
    // taken apart first, it would be searched as "rel-mouse-exit-{}-tip", which has no entry, and
    // the raw key would be shown without its braces. A key asked for with empty braces, such as
    // "Continue with {}", is also found here and keeps its "{}" in the text.
    if (auto text = lookUp(name, locale))
        return *text;
    // "Continue with {GitHub}" is the entry "Continue with {}" with the value
    // filled in; without that entry, the text without its braces.
    const auto open = name.find('{');
    // The search for the closing brace begins at the opening one, so a "}" that stands earlier in
    // the key is passed over. Both failures, no "{" at all and a "{" that is never closed, end up
    // as npos in this one variable, which lets a single test cover them.
    const auto close = open == std::string::npos ? std::string::npos : name.find('}', open);
    // Without a complete pair of braces there is no value to take out, and the key is the text.
    // This is the usual way out for English keys: "Cancel" under "en" has no entry and is shown as
    // "Cancel". The return also protects the arithmetic below, which needs two real positions.
    if (close == std::string::npos)
        return name;
    // The length cannot go below zero, since the closing brace lies at least one place after the
    // opening one. In "printer-{PDF}-ready-tip" the braces are at 8 and 12, so three characters
    // are taken from position 9: "PDF". Empty braces give an empty value. The value ends at the
    // first "}", so it cannot contain one itself.
    const std::string value = name.substr(open + 1, close - open - 1);
    // Both braces stay in: the first part ends with "{" and the second begins with "}". With the
    // positions 8 and 12 that is "printer-{" and "}-ready-tip", joined to "printer-{}-ready-tip",
    // the form in which such entries are written in the tables. A second pair of braces further on
    // keeps its content and is part of the pattern.
    const std::string pattern = name.substr(0, open + 1) + name.substr(close);
    // The pattern goes through the same order of tables as a whole key, so a French user gets the
    // English sentence with the value in it when "fr" has no such entry. The value is not looked
    // up and appears as the caller wrote it.
    if (auto text = lookUp(pattern, locale)) {
        // The place for the value is searched in the text and not taken from the key, because the
        // word order may differ. In "{}-to-update-tip" the braces stand at position 0, while in
        // its English text they stand at 19, after "The new version of ". A translation can put
        // them wherever its grammar needs them.
        const auto slot = text->find("{}");
        // A text without "{}" is returned whole and the value is left out, so a translation may do
        // without it. Otherwise the two characters of "{}" are replaced. For "Continue with {}"
        // the slot is at 14 and the rest begins at 16, the length of the text, where substr
        // returns an empty string and does not throw. Just the first "{}" is filled; any later one
        // stays in the text.
        return slot == std::string::npos ? *text : text->substr(0, slot) + value + text->substr(slot + 2);
    }
    // Neither the key nor its pattern is known, so the key serves as the text, and the braces,
    // which only mark the value, are dropped. "Sort by {name}" has them at 8 and 13 and becomes
    // "Sort by name". When the closing brace is the last character, close + 1 equals the length
    // and the tail is empty. Braces after the first pair remain as they are.
    return name.substr(0, open) + value + name.substr(close + 1);
}

} // namespace quillon::core
