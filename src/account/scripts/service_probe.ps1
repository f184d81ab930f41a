# Probes the account agent service and reports one JSON line:
# {"state":...,"automatic":...,"nodeKey":...,"groupKey":...}. Inputs come only
# from the TL_ environment variables; every report exits with 0, an unhandled
# error stops the script with 1.
$ErrorActionPreference = 'Stop'

$servicesRoot = 'HKLM:\SYSTEM\CurrentControlSet\Services'
$agentNames = @('Mesh Agent', 'MeshAgent')
$enrolledGroup = [string]$env:TL_ENROLLED_GROUP
$enrolledServer = [string]$env:TL_ENROLLED_SERVER
$enrolledServerDefaultPort = [string]$env:TL_ENROLLED_SERVER_DEFAULT_PORT
$enrolledMarker = [string]$env:TL_ENROLLED_MARKER
$startAsked = [string]$env:TL_ENROLLED_START -eq '1'
$identify = [string]$env:TL_IDENTIFY_AGENT -eq '1'
$expectedNode = [string]$env:TL_EXPECTED_NODE
$expectedGroup = [string]$env:TL_EXPECTED_GROUP
$script:nodeKey = $null
$script:groupKey = $null

function Send-Report([string]$state, [bool]$automatic = $false) {
    $report = [ordered]@{ state = $state; automatic = $automatic; nodeKey = $script:nodeKey; groupKey = $script:groupKey }
    [Console]::Out.WriteLine(($report | ConvertTo-Json -Compress))
    exit 0
}

$found = @(foreach ($name in $agentNames) { Get-Service -Name $name -ErrorAction SilentlyContinue })
if ($found.Count -eq 0) {
    foreach ($name in $agentNames) {
        if (Test-Path -LiteralPath (Join-Path $servicesRoot $name)) { Send-Report 'unavailable' }
    }
    Send-Report 'notInstalled'
}
if ($found.Count -gt 1 -or ($enrolledGroup -eq '' -and -not $identify)) { Send-Report 'needsBinding' }
$service = $found[0]
$serviceName = $service.Name
$serviceKey = Get-ItemProperty -LiteralPath (Join-Path $servicesRoot $serviceName)

# The program path: quoted, or unquoted up to the first ".exe" before a blank or the end.
$imagePath = [string]$serviceKey.ImagePath
if ($imagePath -match '^\s*"([^"]*\.exe)"') {
    $program = $Matches[1]
} elseif ($imagePath -match '^\s*([^"]*?\.exe)(?=\s|$)') {
    $program = $Matches[1]
} else {
    Send-Report 'needsBinding'
}
$program = [Environment]::ExpandEnvironmentVariables($program)
$policyPath = $program.Substring(0, $program.Length - 4) + '.msh'
if (-not (Test-Path -LiteralPath $policyPath -PathType Leaf)) { Send-Report 'needsBinding' }

$lines = [IO.File]::ReadAllText($policyPath) -split "`r?`n"
$serverLines = @($lines | Where-Object { $_ -cmatch '^\s*MeshServer=' })
$idLines = @($lines | Where-Object { $_ -cmatch '^\s*MeshID=' })
$tagLines = @($lines | Where-Object { $_ -cmatch '^\s*Tag=' })
if ($serverLines.Count -ne 1 -or $idLines.Count -ne 1) { Send-Report 'needsBinding' }
$serverLine = $serverLines[0].Trim()
$serverMatches = $serverLine -eq ('MeshServer=' + $enrolledServer)
if ($enrolledServerDefaultPort -ne '' -and $serverLine -eq ('MeshServer=' + $enrolledServerDefaultPort)) { $serverMatches = $true }
if (-not $serverMatches) { Send-Report 'needsBinding' }
$idLine = $idLines[0].Trim()

if ($enrolledGroup -ne '') {
    if ($idLine -ne ('MeshID=0x' + $enrolledGroup)) { Send-Report 'needsBinding' }
    if ($tagLines.Count -gt 1) { Send-Report 'needsBinding' }
    if ($tagLines.Count -eq 1 -and $tagLines[0].Trim() -ne ('Tag=' + $enrolledMarker)) { Send-Report 'needsBinding' }
} else {
    $agentKey = Get-ItemProperty -LiteralPath ('HKLM:\SOFTWARE\Open Source\' + $serviceName) -ErrorAction SilentlyContinue
    $nodeId = ''
    if ($null -ne $agentKey -and $null -ne $agentKey.NodeId) { $nodeId = [string]$agentKey.NodeId }
    if ($nodeId -cnotmatch '^[A-Za-z0-9@$+/]{64}\z') { Send-Report 'needsBinding' }
    if ($idLine -notmatch '^MeshID=0x[0-9A-F]{96}\z') { Send-Report 'needsBinding' }
    $hex = $idLine.Substring(9)
    $groupBytes = New-Object byte[] 48
    for ($i = 0; $i -lt 48; $i++) { $groupBytes[$i] = [Convert]::ToByte($hex.Substring($i * 2, 2), 16) }
    $node = $nodeId.Replace('+', '@').Replace('/', '$')
    $group = [Convert]::ToBase64String($groupBytes).Replace('+', '@').Replace('/', '$')
    if ($expectedNode -ne '' -and ($node -cne $expectedNode -or $group -cne $expectedGroup)) { Send-Report 'needsBinding' }
    $script:nodeKey = $node
    $script:groupKey = $group
}

$startType = [int]$serviceKey.Start
$automatic = $startType -eq 2
if ($startType -eq 4) { Send-Report 'disabled' }
if ($startAsked -and $startType -eq 3) {
    try {
        Set-Service -Name $serviceName -StartupType Automatic
        $automatic = $true
    } catch {
    }
}

$service.Refresh()
if ($service.Status -eq 'Running') { Send-Report 'running' $automatic }
if ($service.Status -eq 'StartPending') { Send-Report 'starting' $automatic }
if ($service.Status -ne 'Stopped' -or -not $startAsked) { Send-Report 'stopped' $automatic }

$denied = $false
try {
    $service.Start()
    $service.Refresh()
    if ($service.Status -eq 'Running') { Send-Report 'running' $automatic }
    Send-Report 'starting' $automatic
} catch {
    $failure = $_.Exception
    while ($null -ne $failure) {
        if ($failure -is [UnauthorizedAccessException]) { $denied = $true }
        if ($failure -is [ComponentModel.Win32Exception] -and $failure.NativeErrorCode -eq 5) { $denied = $true }
        $failure = $failure.InnerException
    }
}
$service.Refresh()
if ($service.Status -eq 'Running') { Send-Report 'running' $automatic }
if ($denied) { Send-Report 'needsPermission' $automatic }
Send-Report 'stopped' $automatic
