# Starts the agent installation elevated: a second Windows PowerShell through
# the elevation prompt, hidden, with the encoded command of
# TL_DESKTOP_REGISTER_COMMAND, and exits with its exit code. An elevated
# process does not inherit this environment, so everything it needs is in
# that command. Only exit codes cross: 13 declined, 16 blocked, 14 any other
# failure to start it.
$ErrorActionPreference = 'Stop'

$command = [string]$env:TL_DESKTOP_REGISTER_COMMAND
$powershell = Join-Path ([Environment]::SystemDirectory) 'WindowsPowerShell\v1.0\powershell.exe'
try {
    $elevated = Start-Process -FilePath $powershell -Verb RunAs -WindowStyle Hidden -Wait -PassThru `
        -ArgumentList @('-NoProfile', '-NonInteractive', '-EncodedCommand', $command)
} catch {
    $failure = $_.Exception
    while ($null -ne $failure) {
        if ($failure -is [System.ComponentModel.Win32Exception]) {
            if ($failure.NativeErrorCode -eq 1223) { exit 13 }
            if ($failure.NativeErrorCode -eq 577 -or $failure.NativeErrorCode -eq 1260) { exit 16 }
        }
        $failure = $failure.InnerException
    }
    exit 14
}
exit $elevated.ExitCode
