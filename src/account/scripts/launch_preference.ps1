# Applies the launch-on-sign-in preference and prints the wanted state, "1"
# or "0". TL_START_ENABLED "1" or "0" first writes the preference; empty only
# reads it. The Run value follows the preference: the quoted program path
# while on, absent while off. Inputs come only from the TL_ environment
# variables; an unhandled error stops the script with 1.
$ErrorActionPreference = 'Stop'

$prefsKey = [string]$env:TL_START_PREFS
$runKey = [string]$env:TL_START_RUN
$executable = [string]$env:TL_START_EXECUTABLE
$enabled = [string]$env:TL_START_ENABLED
$preferenceName = 'LaunchOnSignIn'
$runName = 'TavelinDesktop'

if ($enabled -ne '') {
    if ($enabled -cne '0' -and $enabled -cne '1') { exit 1 }
    if (-not (Test-Path -LiteralPath $prefsKey)) { New-Item -Path $prefsKey -Force | Out-Null }
    New-ItemProperty -LiteralPath $prefsKey -Name $preferenceName -PropertyType DWord -Value ([int]$enabled) -Force | Out-Null
}

# A missing value, or one that is not a DWORD, counts as on.
$wanted = '1'
$prefs = Get-ItemProperty -LiteralPath $prefsKey -ErrorAction SilentlyContinue
if ($null -ne $prefs -and $null -ne $prefs.PSObject.Properties[$preferenceName]) {
    $value = $prefs.PSObject.Properties[$preferenceName].Value
    if ($value -is [int] -and $value -eq 0) { $wanted = '0' }
}

$run = Get-ItemProperty -LiteralPath $runKey -ErrorAction SilentlyContinue
$present = $null -ne $run -and $null -ne $run.PSObject.Properties[$runName]
if ($wanted -eq '1') {
    $command = '"' + $executable + '"'
    if (-not $present -or [string]$run.PSObject.Properties[$runName].Value -cne $command) {
        if (-not (Test-Path -LiteralPath $runKey)) { New-Item -Path $runKey -Force | Out-Null }
        New-ItemProperty -LiteralPath $runKey -Name $runName -PropertyType String -Value $command -Force | Out-Null
    }
} elseif ($present) {
    Remove-ItemProperty -LiteralPath $runKey -Name $runName
}
[Console]::Out.WriteLine($wanted)
exit 0
