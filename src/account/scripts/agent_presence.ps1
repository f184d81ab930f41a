# Tells whether an agent service is present: exits 10 when the service
# "Mesh Agent" or "MeshAgent" exists, 0 when neither does. It takes no input.
$ErrorActionPreference = 'Stop'

foreach ($name in @('Mesh Agent', 'MeshAgent')) {
    if (Get-Service -Name $name -ErrorAction SilentlyContinue) { exit 10 }
}
exit 0
