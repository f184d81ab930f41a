# Starts the product's own service "Tavelin" when it is installed for this
# program (TL_START_EXECUTABLE, as the service-control mode registers it),
# not disabled, and stopped. Its only input is that variable; an error ends
# the script, and its caller looks neither at the exit code nor the output.
$ErrorActionPreference = 'Stop'

$executable = [string]$env:TL_START_EXECUTABLE
$service = Get-CimInstance -ClassName Win32_Service -Filter "Name='Tavelin'"
if ($null -eq $service) { exit 0 }
$expected = '"' + $executable + '" --service'
# -ne ignores letter case, as Windows does for paths.
if (([string]$service.PathName).Trim() -ne $expected) { exit 0 }
if ($service.StartMode -eq 'Disabled' -or $service.State -ne 'Stopped') { exit 0 }
Start-Service -Name 'Tavelin'
exit 0
