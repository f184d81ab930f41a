/*
 * Runs the program from its command line to the end of the message loop. Service-control starts
 * branch off first; otherwise the core library is loaded, its main function sees the start, and
 * its texts join the engine's entry arguments. A matching window of this same executable then
 * receives the start, or a new window is created. The order matters: the core can end the start
 * before any window is looked up, and the console, COM and the engine are set up only for a new
 * instance.
 */
#include "runner_entry.h"

#include "account_storage.h"
#include "engine_window.h"
#include "host_channel.h"
#include "service_control.h"
#include "startup_logic.h"

#include <quillon/wire_types.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace tavelin::win32 {

namespace {

using runner::Frame;
using runner::WindowKind;
using runner::WorkArea;

void printLine(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

std::wstring modulePath()
{
    // A result as long as the buffer means the path was cut off, so the buffer doubles and the
    // call repeats: 260, 520, 1040 characters and so on. An error gives an empty path.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring folderOf(const std::wstring &path)
{
    // The trailing slash is kept so that callers can append a name directly. A path without a
    // slash gives an empty folder.
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring toWide(const std::u16string &text)
{
    // wchar_t has 16 bits on Windows, so the UTF-16 units carry over one by one.
    return std::wstring(text.begin(), text.end());
}

// The core beside the executable, by full path: a library of the same name
// planted elsewhere on the search path is never loaded.
HMODULE loadCore()
{
    // This applies to the whole process, so it comes before the core and its dependencies are
    // loaded.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const std::wstring path = folderOf(modulePath()) + L"libquillon.dll";
    return LoadLibraryExW(path.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template<typename Fn>
Fn coreExport(HMODULE core, const char *name)
{
    // Null when the library lacks the export; callers must check before calling.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(core, name)));
}

std::wstring appName(HMODULE core)
{
    const std::u16string fallback = runner::utf8ToUtf16(runner::kDefaultAppName);
    const auto getName = coreExport<get_quillon_app_name_fn>(core, "get_quillon_app_name");
    if (!getName)
        return toWide(fallback);
    constexpr int32_t kLength = 512;
    uint16_t buffer[kLength] = {};
    if (getName(buffer, kLength) != 0)
        return toWide(fallback);
    std::size_t length = 0;
    // The bound covers a name that fills all 512 units without a terminator.
    while (length < kLength && buffer[length] != 0)
        ++length;
    return std::wstring(buffer, buffer + length);
}

std::optional<WorkArea> workAreaOf(HMONITOR monitor)
{
    // Without a monitor the primary one, which holds the point (0, 0), is used.
    if (!monitor)
        monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    // GetMonitorInfoW fails unless cbSize is set beforehand.
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoW(monitor, &info))
        return std::nullopt;
    return WorkArea{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

Frame initialWindowFrame()
{
    RECT origin = {0, 0, 0, 0};
    // Two passes: the frame is first worked out for the monitor nearest the origin, then fitted to
    // the monitor on which it would actually land.
    const Frame frame = runner::initialFrame(workAreaOf(MonitorFromRect(&origin, MONITOR_DEFAULTTONEAREST)));
    // RECT holds edges while the frame holds sizes: x 10 and width 800 give a right edge of 810.
    RECT placed = {LONG(int32_t(frame.x)), LONG(int32_t(frame.y)), LONG(int32_t(frame.x + frame.width)),
                   LONG(int32_t(frame.y + frame.height))};
    return runner::fitFrame(frame, workAreaOf(MonitorFromRect(&placed, MONITOR_DEFAULTTONEAREST)));
}

void attachConsole(Embedding &embedding)
{
    // The order of the tests decides: a parent's console is used if there is one, and a new
    // console is opened only under a debugger.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent() || !AllocConsole())
        return;
    FILE *stream = nullptr;
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&stream, L"CONOUT$", L"w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    embedding.resyncOutputStreams();
}

EngineProject makeProject(std::vector<std::string> entryArguments)
{
    const std::wstring data = folderOf(modulePath()) + kDataFolder + L"\\";
    EngineProject project;
    project.assetsPath = data + kAssetsFolder;
    project.icuDataPath = data + L"icudtl.dat";
    project.appLibraryPath = data + L"app.so";
    project.entryArguments = std::move(entryArguments);
    return project;
}

MethodReply answerAccountStorage(const std::string &method, const ChannelValue &arguments)
{
    // Both objects are built on the first call and shared by later ones. The store comes first
    // because the storage is built on it, and statics are destroyed in reverse order.
    static DpapiRegistryStore store;
    static runner::AccountStorage storage(store);
    return handleAccountStorageCall(storage, method, arguments);
}

} // namespace

std::vector<std::string> runnerArguments()
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return args;
    // Entry 0 is the program path, so the arguments start at 1.
    for (int i = 1; i < count; ++i) {
        const std::wstring_view arg = argv[i];
        args.push_back(runner::argumentToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(arg.data()), arg.size())));
    }
    // The array and its strings are one block, so a single LocalFree releases them.
    LocalFree(argv);
    return args;
}

// Compares the full image path of the window's process with this program's own. Each failed step
// answers false, so a window whose owner can't be determined is treated as foreign.
bool windowBelongsToThisProgram(HWND window)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    // 32768 characters is room for the longest path Windows supports. size goes in as capacity and
    // comes back as the length without the terminator.
    std::wstring image(32768, L'\0');
    DWORD size = DWORD(image.size());
    const bool read = QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    if (!read)
        return false;
    image.resize(size);
    const std::wstring own = modulePath();
    // The comparison is ordinal and ignores case, as file names on Windows usually do.
    return CompareStringOrdinal(image.c_str(), int(image.size()), own.c_str(), int(own.size()), TRUE) == CSTR_EQUAL;
}

int runnerMain(const wchar_t *rawCommandLine, Embedding &embedding)
{
    // Tested before the core is loaded, so controlling the service doesn't depend on the library.
    if (runner::isServiceControlCommandLine(std::wstring_view(rawCommandLine ? rawCommandLine : L"")))
        return int(runServiceControl());

    HMODULE core = loadCore();
    if (!core) {
        printLine("Failed to load libquillon.dll.");
        return 1;
    }
    const auto coreMainArgs = coreExport<quillon_core_main_args_fn>(core, "quillon_core_main_args");
    if (!coreMainArgs) {
        printLine("Failed to get quillon_core_main.");
        return 1;
    }
    const auto freeArgs = coreExport<free_c_args_fn>(core, "free_c_args");
    if (!freeArgs) {
        printLine("Failed to get free_c_args.");
        return 1;
    }

    std::vector<std::string> args = runnerArguments();

    int32_t count = 0;
    char **texts = coreMainArgs(&count);
    // A null list ends this start with exit code 0, before any window is searched for or created.
    if (!texts)
        return 0;
    // The texts are copied because the core's array is released just below. A null entry becomes
    // an empty string, which keeps the positions of the others.
    std::vector<std::string> coreTexts;
    for (int32_t i = 0; i < count; ++i)
        coreTexts.emplace_back(texts[i] ? texts[i] : "");
    freeArgs(texts, count);

    const auto disabled = coreExport<quillon_is_disable_installation_fn>(core, "quillon_is_disable_installation");
    // A core without this export counts as one where installation is not disabled.
    args = runner::applyInstallFilter(std::move(args), disabled && disabled() != 0);
    const std::wstring name = appName(core);

    // Both the window class and the title must match, so the name read from the core decides which
    // window is found.
    HWND running = FindWindowW(kWindowClassName, name.c_str());
    // Only a window of this very executable gets the command line.
    if (running && !windowBelongsToThisProgram(running))
        running = nullptr;
    switch (runner::decideInstance(running != nullptr, args)) {
    case runner::InstanceDecision::ShowRunning:
        ShowWindow(running, SW_SHOWNORMAL);
        SetForegroundWindow(running);
        return 1;
    case runner::InstanceDecision::HandOverToRunning: {
        DWORD processId = 0;
        GetWindowThreadProcessId(running, &processId);
        // Windows restricts who may take the foreground. This start passes its own permission on,
        // and has to do so before the running instance gets the command line.
        if (processId != 0)
            AllowSetForegroundWindow(processId);
        embedding.dispatchToRunningInstance(running);
        return 1;
    }
    case runner::InstanceDecision::NewInstance:
        break;
    }

    attachConsole(embedding);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The kind is read first because the next statement moves args away.
    const WindowKind kind = runner::windowKindFor(args);
    EngineWindow window(makeProject(runner::entryArguments(std::move(args), coreTexts)), embedding,
                        NativeChannels{answerAccountStorage, handleHostCall});
    const Frame frame = initialWindowFrame();
    const std::wstring title = runner::windowTitle(name, kind);
    if (!window.create(title, frame.x, frame.y, frame.width, frame.height, runner::showsInTaskbar(kind)))
        return 1;
    window.setQuitOnClose(true);

    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CoUninitialize();
    return 0;
}

} // namespace tavelin::win32
