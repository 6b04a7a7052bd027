#!/usr/bin/env python3
"""Writes a property-collector reply (a SOAP envelope holding a
RetrievePropertiesExResponse) of virtual machines, hosts and datastores.

    make_reply.py OUT BYTES

The output is deterministic for a given size. The last line on stdout gives
what was written, for the reader to check its decoded records against:
"objects N props N devices N disks N nics N guestnics N".
"""
import sys

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
        'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        '<soapenv:Body><RetrievePropertiesExResponse xmlns="urn:tarn25"><returnval>')
TAIL = '<token>next-page-1</token></returnval></RetrievePropertiesExResponse></soapenv:Body></soapenv:Envelope>\n'

STATUS = ("green", "yellow", "red", "gray")
POWER = ("poweredOn", "poweredOff", "suspended")


def el(name, value):
    return f"<{name}>{value}</{name}>"


def els(**kv):
    return "".join(el(k, v) for k, v in kv.items())


def moref(name, kind, value, typed=False):
    t = ' xsi:type="ManagedObjectReference"' if typed else ""
    return f'<{name} type="{kind}"{t}>{value}</{name}>'


def prop(name, xsi_type, body, attrs=""):
    return f'<propSet><name>{name}</name><val xsi:type="{xsi_type}"{attrs}>{body}</val></propSet>'


def stamp(i):
    return f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}Z"


def uuid(i, salt):
    h = (i * 2654435761 + salt * 40503) & 0xFFFFFFFFFFFFFFFF
    s = f"{h:016x}{(h * 31) & 0xFFFFFFFFFFFFFFFF:016x}"
    return f"{s[0:8]}-{s[8:12]}-{s[12:16]}-{s[16:20]}-{s[20:32]}"


def description(label, summary):
    return f'<deviceInfo xsi:type="Description">{els(label=label, summary=summary)}</deviceInfo>'


def connectable(connected):
    c = "true" if connected else "false"
    return f"<connectable>{els(migrateConnect='unset', startConnected='true', allowGuestControl='true', connected=c, status='ok')}</connectable>"


def vm_devices(i, n_disks, n_nics, count):
    out = []
    out.append('<device xsi:type="ParaVirtualSCSIController">' + el("key", 1000) +
               description("SCSI controller 0", "paravirtual SCSI") +
               els(controllerKey=100, unitNumber=3, busNumber=0) +
               "".join(el("device", 2000 + d) for d in range(n_disks)) +
               els(hotAddRemove="true", sharedBus="noSharing", scsiCtlrUnitNumber=7) + "</device>")
    for d in range(n_disks):
        backing = ('<backing xsi:type="VirtualDiskFlatVer2BackingInfo">' +
                   el("fileName", f"[datastore-{i % 40}] vm-{i}/vm-{i}_{d}.disk") +
                   moref("datastore", "Datastore", f"datastore-{i % 40}") +
                   els(diskMode="persistent", split="false", writeThrough="false",
                       thinProvisioned="true" if d % 2 == 0 else "false", eagerlyScrub="false",
                       uuid=uuid(i, d), contentId=f"{(i * 977 + d):032x}", digestEnabled="false",
                       sharing="sharingNone") + "</backing>")
        out.append('<device xsi:type="VirtualDisk">' + el("key", 2000 + d) +
                   description(f"Hard disk {d + 1}", f"{(d + 1) * 16777216:,} KB") + backing +
                   els(controllerKey=1000, unitNumber=d, capacityInKB=(d + 1) * 16777216,
                       capacityInBytes=(d + 1) * 17179869184, vDiskVersion=2,
                       nativeUnmanagedLinkedClone="false") + "</device>")
        count["disks"] += 1
    for n in range(n_nics):
        backing = ('<backing xsi:type="VirtualEthernetCardNetworkBackingInfo">' +
                   el("deviceName", f"VM Network {n}") + el("useAutoDetect", "false") +
                   moref("network", "Network", f"network-{n + 10}") + "</backing>")
        out.append('<device xsi:type="VirtualE1000e">' + el("key", 4000 + n) +
                   description(f"Network adapter {n + 1}", f"VM Network {n}") + backing +
                   connectable(True) +
                   els(controllerKey=100, unitNumber=7 + n, addressType="assigned",
                       macAddress=f"02:00:00:{i >> 8 & 0xff:02x}:{i & 0xff:02x}:{n:02x}",
                       wakeOnLanEnabled="true", uptCompatibilityEnabled="false") + "</device>")
        count["nics"] += 1
    count["devices"] += len(out)
    return "".join(out)


def vm(i, count):
    name = f"web-{i:06d} &amp; co"
    n_disks, n_nics = 1 + i % 4, 1 + i % 2
    summary = ("<vm type=\"VirtualMachine\">vm-%d</vm>" % i +
               "<runtime>" + moref("host", "HostSystem", f"host-{i % 200}") +
               els(connectionState="connected", powerState=POWER[i % 3], toolsInstallerMounted="false",
                   bootTime=stamp(i), maxCpuUsage=4788, maxMemoryUsage=8192, numTlzConnections=i % 3) +
               "</runtime>" +
               "<guest>" + els(guestId="halvexZephrin64Guest", guestFullName="Halvex Zephrin (64-bit)",
                               toolsStatus="toolsOk", toolsVersionStatus="guestToolsCurrent",
                               toolsRunningStatus="guestToolsRunning", hostName=f"web-{i}",
                               ipAddress=f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255}") + "</guest>" +
               "<config>" + els(name=name, template="false", vmPathName=f"[datastore-{i % 40}] vm-{i}/vm-{i}.vmcfg",
                                memorySizeMB=8192, numCpu=2 + i % 6, numEthernetCards=n_nics,
                                numVirtualDisks=n_disks, uuid=uuid(i, 1), instanceUuid=uuid(i, 2),
                                guestId="halvexZephrin64Guest", guestFullName="Halvex Zephrin (64-bit)",
                                hwVersion="hw-19") + "</config>" +
               "<storage>" + els(committed=(i + 1) * 10737418240, uncommitted=5368709120, unshared=10737418240,
                                 timestamp=stamp(i + 1)) + "</storage>" +
               "<quickStats>" + els(overallCpuUsage=1 + i % 5000, guestMemoryUsage=1024 + i % 4096,
                                    hostMemoryUsage=8300, guestHeartbeatStatus="green", uptimeSeconds=60 + i * 13) +
               "</quickStats>" + el("overallStatus", STATUS[i % 4]))
    config = (els(changeVersion=stamp(i), modified=stamp(i + 2), name=name, guestFullName="Halvex Zephrin (64-bit)",
                  version="hw-19", uuid=uuid(i, 1), createDate=stamp(i + 3), instanceUuid=uuid(i, 2),
                  template="false", guestId="halvexZephrin64Guest", alternateGuestName="", annotation=f"owner team-{i % 17}") +
              "<files>" + els(vmPathName=f"[datastore-{i % 40}] vm-{i}/vm-{i}.vmcfg",
                              snapshotDirectory=f"[datastore-{i % 40}] vm-{i}/",
                              logDirectory=f"[datastore-{i % 40}] vm-{i}/") + "</files>" +
              "<flags>" + els(enableLogging="true", monitorType="release", htSharing="any",
                              snapshotLocked="false", diskUuidEnabled="true", virtualMmuUsage="automatic") + "</flags>" +
              "<defaultPowerOps>" + els(powerOffType="soft", suspendType="hard", resetType="soft",
                                        standbyAction="checkpoint") + "</defaultPowerOps>" +
              "<hardware>" + els(numCPU=2 + i % 6, numCoresPerSocket=1, memoryMB=8192, virtualICH7MPresent="false",
                                 virtualSMCPresent="false") + vm_devices(i, n_disks, n_nics, count) +
              el("motherboardLayout", "i440bxHostBridge") + "</hardware>" +
              els(memoryHotAddEnabled="false", cpuHotAddEnabled="true", swapPlacement="inherit", firmware="efi"))
    nics = "".join("<net>" + els(network=f"VM Network {n}", ipAddress=f"10.1.{i & 255}.{n + 2}",
                                 macAddress=f"02:00:00:{i >> 8 & 0xff:02x}:{i & 0xff:02x}:{n:02x}",
                                 connected="true", deviceConfigId=4000 + n) + "</net>" for n in range(n_nics))
    disks = "".join("<disk>" + els(diskPath="/" if d == 0 else f"/data{d}", capacity=(d + 1) * 17179869184,
                                   freeSpace=(d + 1) * 8589934592, filesystemType="ext4") + "</disk>"
                    for d in range(n_disks))
    count["guestnics"] += n_nics
    guest = (els(toolsStatus="toolsOk", toolsVersionStatus="guestToolsCurrent", toolsRunningStatus="guestToolsRunning",
                 toolsVersion="12352", guestId="halvexZephrin64Guest", guestFamily="linuxGuest",
                 guestFullName="Halvex Zephrin (64-bit)", hostName=f"web-{i}", ipAddress=f"10.1.{i & 255}.2") +
             nics + disks + els(guestState="running", appHeartbeatStatus="appStatusGray", hwVersion="hw-19"))
    runtime = (moref("host", "HostSystem", f"host-{i % 200}") +
               els(connectionState="connected", powerState=POWER[i % 3], toolsInstallerMounted="false",
                   bootTime=stamp(i), memoryOverhead=48234496, maxCpuUsage=4788, maxMemoryUsage=8192,
                   numTlzConnections=0, consolidationNeeded="false"))
    props = [prop("name", "xsd:string", name),
             prop("summary", "VirtualMachineSummary", summary),
             prop("config", "VirtualMachineConfigInfo", config),
             prop("runtime", "VirtualMachineRuntimeInfo", runtime),
             prop("guest", "GuestInfo", guest),
             prop("runtime.host", "ManagedObjectReference", f"host-{i % 200}", ' type="HostSystem"')]
    return moref("obj", "VirtualMachine", f"vm-{i}") + "".join(props), len(props)


def host(i):
    summary = (moref("host", "HostSystem", f"host-{i}") +
               "<hardware>" + els(vendor="Wendrel Labs", model="WL-750", uuid=uuid(i, 7), memorySize=549755813888,
                                  cpuModel="Wendrel W64 2.0 GHz", cpuMhz=2000, numCpuPkgs=2, numCpuCores=64,
                                  numCpuThreads=128, numNics=4, numHBAs=2) + "</hardware>" +
               "<config>" + els(name=f"host-{i}.lab.example", port=443, sslThumbprint="AB:CD:EF:01",
                                hoplaneEnabled="true") + "</config>" +
               "<quickStats>" + els(overallCpuUsage=12000 + i, overallMemoryUsage=200000, uptime=86400 + i) +
               "</quickStats>" + els(overallStatus=STATUS[i % 4], rebootRequired="false",
                                     managementServerIp="10.0.0.1"))
    props = [prop("name", "xsd:string", f"host-{i}.lab.example"),
             prop("summary", "HostListSummary", summary),
             prop("runtime.connectionState", "HostSystemConnectionState", "connected"),
             prop("summary.hardware.numCpuCores", "xsd:short", 64)]
    return moref("obj", "HostSystem", f"host-{i}") + "".join(props), len(props)


def datastore(i):
    summary = (moref("datastore", "Datastore", f"datastore-{i}") +
               els(name=f"nfs-{i}", url=f"ds:///volumes/{uuid(i, 9)}/", capacity=10995116277760,
                   freeSpace=4398046511104 + i, uncommitted=1099511627776, accessible="true",
                   multipleHostAccess="true", type="NFS", maintenanceMode="normal"))
    info = (els(name=f"nfs-{i}", url=f"ds:///volumes/{uuid(i, 9)}/", freeSpace=4398046511104 + i,
                maxFileSize=70368744177664, maxVirtualDiskCapacity=68169720922112, timestamp=stamp(i)) +
            "<nas>" + els(type="NFS", name=f"nfs-{i}", capacity=10995116277760, remoteHost="filer.lab.example",
                          remotePath=f"/export/ds{i}", securityType="AUTH_SYS") + "</nas>")
    props = [prop("summary", "DatastoreSummary", summary),
             prop("info", "NasDatastoreInfo", info)]
    return moref("obj", "Datastore", f"datastore-{i}") + "".join(props), len(props)


def main():
    if len(sys.argv) != 3:
        print("usage: make_reply.py OUT BYTES", file=sys.stderr)
        return 1
    target = int(sys.argv[2])
    count = dict(objects=0, props=0, devices=0, disks=0, nics=0, guestnics=0)
    size = 0
    parts = [HEAD]
    i = 0
    while size < target:
        # One host for every 20 machines and one datastore for every 50, as in a real inventory.
        kinds = [vm(i, count)]
        if i % 20 == 0:
            kinds.append(host(i // 20))
        if i % 50 == 0:
            kinds.append(datastore(i // 50))
        for body, n in kinds:
            text = f"<objects>{body}</objects>\n"
            parts.append(text)
            size += len(text)
            count["objects"] += 1
            count["props"] += n
        i += 1
    parts.append(TAIL)
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("".join(parts))
    import os
    os.replace(tmp, sys.argv[1])
    print(" ".join(f"{k} {v}" for k, v in count.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
