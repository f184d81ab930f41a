/* A minimal Windows service for the tool-mode tests: runs until stopped. */
#include <windows.h>

static SERVICE_STATUS_HANDLE s_status;
static HANDLE s_stop;

static void report(DWORD state)
{
    SERVICE_STATUS status = {0};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    /* Stop is offered only while running, so a service already stopping gets no second request. */
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(s_status, &status);
}

static DWORD WINAPI control(DWORD code, DWORD type, void *data, void *context)
{
    (void)type;
    (void)data;
    (void)context;
    if (code == SERVICE_CONTROL_STOP) {
        /* Reported before the event is set; otherwise serviceMain could report stopped first and
           this would overwrite it. */
        report(SERVICE_STOP_PENDING);
        SetEvent(s_stop);
    }
    return NO_ERROR;
}

static void WINAPI serviceMain(DWORD argc, LPWSTR *argv)
{
    (void)argc;
    s_status = RegisterServiceCtrlHandlerExW(argv[0], control, NULL);
    s_stop = CreateEventW(NULL, TRUE, FALSE, NULL);
    /* Running comes after the event exists, because from here on a stop request may arrive and
       control sets that event. */
    report(SERVICE_RUNNING);
    WaitForSingleObject(s_stop, INFINITE);
    report(SERVICE_STOPPED);
}

int main(void)
{
    SERVICE_TABLE_ENTRYW table[] = {{(LPWSTR)L"", serviceMain}, {NULL, NULL}};
    return StartServiceCtrlDispatcherW(table) ? 0 : (int)GetLastError();
}
