# Installs the verified agent as the service "Mesh Agent" (elevated). The line
# before this text sets $settings: "exe", "exeHash", "policy", "policyHash".
# The files are staged under the program-files folder, checked against the
# verified digests, moved into place and registered. Exit codes: 0 running,
# 17 an agent service exists, 20 registered but not running, 11 a digest
# differs, 18 no usable program-files folder or staging failed, 19 the target
# exists or cannot be made, 10000 + N a registration error N, 15 one without
# a code, 1 any other error. Files of an unregistered service are removed.
$ErrorActionPreference = 'Stop'

$servicesRoot = 'HKLM:\SYSTEM\CurrentControlSet\Services'
$agentNames = @('Mesh Agent', 'MeshAgent')
$script:holder = $null
$script:registered = $false

function Test-AgentPresent {
    foreach ($name in $agentNames) {
        if (Get-Service -Name $name -ErrorAction SilentlyContinue) { return $true }
        if (Test-Path -LiteralPath (Join-Path $servicesRoot $name)) { return $true }
    }
    return $false
}

function Stop-Install([int]$code) {
    if ($null -ne $script:holder -and -not $script:registered) {
        foreach ($file in @('MeshAgent.exe', 'MeshAgent.msh')) {
            try { Remove-Item -LiteralPath (Join-Path $script:holder $file) -Force -ErrorAction Stop } catch { }
        }
        try {
            if (@(Get-ChildItem -LiteralPath $script:holder -Force).Count -eq 0) {
                Remove-Item -LiteralPath $script:holder -Force -ErrorAction Stop
            }
        } catch { }
    }
    exit $code
}

trap { Stop-Install 1 }

if (Test-AgentPresent) { Stop-Install 17 }

$programFiles = [Environment]::GetFolderPath('ProgramFiles')
if ([string]::IsNullOrEmpty($programFiles)) { Stop-Install 18 }
$root = Get-Item -LiteralPath $programFiles -Force -ErrorAction SilentlyContinue
if ($null -eq $root -or -not $root.PSIsContainer -or ($root.Attributes -band [IO.FileAttributes]::ReparsePoint)) {
    Stop-Install 18
}
$target = Join-Path $programFiles 'Tavelin Account Service'
if (Test-Path -LiteralPath $target) { Stop-Install 19 }

$staging = Join-Path $programFiles ('Tavelin Setup ' + [Guid]::NewGuid().ToString('N'))
try {
    [IO.Directory]::CreateDirectory($staging) | Out-Null
    $script:holder = $staging
    $stagedExe = Join-Path $staging 'MeshAgent.exe'
    $stagedPolicy = Join-Path $staging 'MeshAgent.msh'
    Copy-Item -LiteralPath ([string]$settings.exe) -Destination $stagedExe
    Copy-Item -LiteralPath ([string]$settings.policy) -Destination $stagedPolicy
    $exeHash = (Get-FileHash -LiteralPath $stagedExe -Algorithm SHA256).Hash
    $policyHash = (Get-FileHash -LiteralPath $stagedPolicy -Algorithm SHA256).Hash
} catch {
    Stop-Install 18
}
# -ne compares text ignoring case.
if ($exeHash -ne [string]$settings.exeHash -or $policyHash -ne [string]$settings.policyHash) { Stop-Install 11 }

if (Test-AgentPresent) { Stop-Install 17 }

try {
    Move-Item -LiteralPath $staging -Destination $target
    $script:holder = $target
} catch {
    Stop-Install 19
}

$binaryPath = '"' + (Join-Path $target 'MeshAgent.exe') + '"'
try {
    New-Service -Name 'Mesh Agent' -DisplayName 'Tavelin远控服务' -BinaryPathName $binaryPath -StartupType Automatic | Out-Null
    $script:registered = $true
} catch {
    # The service manager may register the service before it reports a later error.
    if (Test-AgentPresent) {
        $script:registered = $true
        Stop-Install 17
    }
    $failure = $_.Exception
    while ($null -ne $failure) {
        if ($failure -is [System.ComponentModel.Win32Exception] -and $failure.NativeErrorCode -ge 1 -and $failure.NativeErrorCode -le 9999) {
            Stop-Install (10000 + $failure.NativeErrorCode)
        }
        $failure = $failure.InnerException
    }
    Stop-Install 15
}

try {
    Start-Service -Name 'Mesh Agent'
    $status = [string](Get-Service -Name 'Mesh Agent').Status
} catch {
    Stop-Install 20
}
if ($status -eq 'Running' -or $status -eq 'StartPending') { Stop-Install 0 }
Stop-Install 20
