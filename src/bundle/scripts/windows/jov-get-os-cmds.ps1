# Operating-system diagnostics of one Windows node into the per-node folder
# C:\Windows\Temp\jov_log\<host name>. memory_usage.out there tells the
# collector that the node had enough free memory; without it the collector
# stops after this script.
param(
    [int]$HoursAgo = 100000,
    [bool]$SkipCollectWindowEvent = $false
)

$ErrorActionPreference = 'Continue'
$nodeDir = Join-Path 'C:\Windows\Temp\jov_log' $env:COMPUTERNAME
New-Item -ItemType Directory -Path $nodeDir -Force | Out-Null

function Save-Json([string]$Name, [scriptblock]$Block) {
    try {
        & $Block | ConvertTo-Json -Depth 4 | Out-File -FilePath (Join-Path $nodeDir $Name) -Encoding utf8
    } catch {
        "failed: $_" | Out-File -FilePath (Join-Path $nodeDir $Name) -Encoding utf8
    }
}

$os = Get-CimInstance -ClassName Win32_OperatingSystem
$available = [math]::Round(($os.FreePhysicalMemory / $os.TotalVisibleMemorySize) * 100, 2)
$used = [math]::Round(100 - $available, 2)
Write-Output "Available memory: $available%"
Write-Output "Memory usage: $used%"
if ($available -le 20) {
    Write-Output "Not enough free memory on the node; skipping the collection"
    exit 0
}
"available=$available`nused=$used" | Out-File -FilePath (Join-Path $nodeDir 'memory_usage.out') -Encoding utf8

Save-Json 'net-ip-address.json' { Get-NetIPAddress }
Save-Json 'net-adapter.json' { Get-NetAdapter }
Save-Json 'net-route.json' { Get-NetRoute }
Save-Json 'net-tcp-connection.json' {
    Get-NetTCPConnection | Select-Object LocalAddress, LocalPort, RemoteAddress, RemotePort, State, OwningProcess,
        @{ Name = 'ProcessName'; Expression = { (Get-Process -Id $_.OwningProcess -ErrorAction SilentlyContinue).ProcessName } }
}
Save-Json 'cpu-info.json' { Get-CimInstance -ClassName Win32_Processor }
Save-Json 'cpu-counters.json' { (Get-Counter '\Processor(*)\% Processor Time').CounterSamples }
Save-Json 'drives.json' { Get-PSDrive -PSProvider FileSystem }
Save-Json 'volumes.json' { Get-Volume }
Save-Json 'partitions.json' { Get-Partition }
Save-Json 'logical-disk-counters.json' { (Get-Counter '\LogicalDisk(*)\*').CounterSamples }
Save-Json 'memory-counters.json' { (Get-Counter '\Memory\*').CounterSamples }
Save-Json 'network-interface-counters.json' { (Get-Counter '\Network Interface(*)\*').CounterSamples }
Save-Json 'memory-summary.json' {
    [pscustomobject]@{
        TotalMB = [math]::Round($os.TotalVisibleMemorySize / 1024, 2)
        FreeMB  = [math]::Round($os.FreePhysicalMemory / 1024, 2)
    }
}
Save-Json 'processes.json' {
    Get-Process | Select-Object Name, Id, PriorityClass, BasePriority, WorkingSet64, PrivateMemorySize64,
        VirtualMemorySize64, PagedMemorySize64, @{ Name = 'Threads'; Expression = { $_.Threads.Count } },
        @{ Name = 'Modules'; Expression = { ($_.Modules | ForEach-Object { $_.ModuleName }) -join ',' } }
}
try {
    Invoke-WebRequest -UseBasicParsing -TimeoutSec 30 -Uri 'http://127.0.0.1:9113/metrics' |
        Select-Object -ExpandProperty Content | Out-File -FilePath (Join-Path $nodeDir 'container-metrics.out') -Encoding utf8
} catch {
    "failed to read the container metrics: $_" | Out-File -FilePath (Join-Path $nodeDir 'container-metrics.out') -Encoding utf8
}
foreach ($svc in 'registry', 'kubelet', 'containerd') {
    Save-Json "service-$svc.json" { Get-ItemProperty -Path "HKLM:\SYSTEM\CurrentControlSet\Services\$svc" }
}

if (-not $SkipCollectWindowEvent) {
    $since = (Get-Date).AddHours(-$HoursAgo)
    $patterns = @('Security', 'System', 'Application', '*Hyper-V-Compute*', '*Hyper-V-VmSwitch*', '*Host-Network-Service*',
        '*SMBClient*', '*SMBServer*', '*TCPIP*', '*NTFS*', '*Storage*', '*Kernel-Boot*', '*Kernel-Power*',
        '*Containers*', '*DNS-Client*', '*Dhcp*', '*NetworkProfile*', '*Firewall*', '*WinRM*', '*OpenSSH*', '*Time-Service*')
    foreach ($pattern in $patterns) {
        foreach ($log in (Get-WinEvent -ListLog $pattern -ErrorAction SilentlyContinue)) {
            $safe = $log.LogName -replace '[\*\\/]', ''
            Save-Json "$($safe)_event.json" {
                Get-WinEvent -FilterHashtable @{ LogName = $log.LogName; StartTime = $since } -ErrorAction SilentlyContinue
            }
        }
    }
}
