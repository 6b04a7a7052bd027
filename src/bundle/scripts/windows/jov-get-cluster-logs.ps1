# Kubernetes logs of one Windows node into the per-node folder, then the node
# archive C:\Windows\Temp\support-bundle.zip, which the collector downloads;
# the log folder is removed.
$ErrorActionPreference = 'Continue'
$logRoot = 'C:\Windows\Temp\jov_log'
$nodeDir = Join-Path $logRoot $env:COMPUTERNAME
$zip = 'C:\Windows\Temp\support-bundle.zip'

try {
    New-Item -ItemType Directory -Path $nodeDir -Force -ErrorAction Stop | Out-Null
} catch {
    Write-Output "Unable to create $($nodeDir): $_"
    exit 1
}

foreach ($src in 'C:\var\log\mivost', 'C:\var\log\registry', 'C:\var\log\pods', 'C:\var\log\containers', 'C:\var\log\kubelet') {
    if (Test-Path $src) {
        try {
            Copy-Item -Path $src -Destination $nodeDir -Recurse -Force -ErrorAction Stop
        } catch {
            Write-Output "Unable to copy $($src): $_"
        }
    }
}

$cloudbase = 'C:\Program Files\Cloudbase Solutions\Cloudbase-Init\log'
if (Test-Path $cloudbase) {
    $dest = Join-Path $nodeDir 'CloudbaseInit'
    New-Item -ItemType Directory -Path $dest -Force | Out-Null
    try {
        Copy-Item -Path (Join-Path $cloudbase '*') -Destination $dest -Force -ErrorAction Stop
    } catch {
        Write-Output "Unable to copy $($cloudbase): $_"
    }
}

$firstBoot = Join-Path $nodeDir 'FirstBoot'
New-Item -ItemType Directory -Path $firstBoot -Force | Out-Null
foreach ($name in 'setupact.log', 'setuperr.log') {
    $src = Join-Path 'C:\Windows\Panther' $name
    if (Test-Path $src) {
        try {
            Copy-Item -Path $src -Destination $firstBoot -Force -ErrorAction Stop
        } catch {
            Write-Output "Unable to copy $($src): $_"
        }
    }
}

try {
    if (Test-Path $zip) { Remove-Item -Path $zip -Force -ErrorAction Stop }
    Compress-Archive -Path (Join-Path $logRoot '*') -DestinationPath $zip -Force -ErrorAction Stop
} catch {
    Write-Output "Unable to create $($zip): $_"
    exit 1
}
try {
    Remove-Item -Path $logRoot -Recurse -Force -ErrorAction Stop
} catch {
    Write-Output "Unable to remove $($logRoot): $_"
    exit 1
}
