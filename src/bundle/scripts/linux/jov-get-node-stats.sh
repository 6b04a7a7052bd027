#!/usr/bin/bash
# Performance statistics of one node: one .out file per item in a scratch
# folder, packed as node-stats.gz into the per-node folder, which the later
# scripts fill further and archive.

home_dir=/home/halvex-system-user
host_name=$(cat /etc/hostname)
node_dir="${home_dir}/${host_name}"
stats_dir="${node_dir}/node-stats"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" 2>/dev/null || "$@"; fi
}

out() {
  local file=$1
  shift
  "$@" >"${stats_dir}/${file}.out" 2>&1
}

mkdir -p "${stats_dir}"
cd "${stats_dir}" || exit 1
set -x

# processes and limits
out ulimit bash -c 'ulimit -a'
out sysctl as_root sysctl -a
out loadavg cat /proc/loadavg
out threads-max cat /proc/sys/kernel/threads-max
out pid-max cat /proc/sys/kernel/pid_max
out ps-processes ps -eo pid,ppid,user,stat,etime,cmd
out ps-threads ps -eLf
out file-nr cat /proc/sys/fs/file-nr
out lsof-count bash -c 'lsof -n 2>/dev/null | wc -l'
out uname uname -a
out vmstat vmstat 1 5
out sar sar -A
out pidstat pidstat 1 3
out proc-vmstat cat /proc/vmstat
# memory
out top-mem ps aux --sort=-%mem
out meminfo cat /proc/meminfo
out slabinfo as_root cat /proc/slabinfo
out free free -m
# processors
out top-cpu ps aux --sort=-%cpu
out proc-stat cat /proc/stat
out interrupts cat /proc/interrupts
out lscpu lscpu
out uptime uptime
out mpstat mpstat -P ALL 1 3
# network
out netstat-an netstat -an
out netstat-s netstat -s
out ss-s ss -s
out ss-tanp as_root ss -tanp
out net-dev cat /proc/net/dev
out sockstat cat /proc/net/sockstat
out ip-addr ip addr
out ip-route ip route
out ip-rule ip rule
out ip-route-all ip route show table all
out iptables as_root iptables -L -n -v
out conntrack as_root conntrack -S
# disks
out df-i df -i
out df-h df -h --total
out arp ip neigh
out iostat iostat -x 1 3

tar -czf "${node_dir}/node-stats.gz" -C "${stats_dir}" .
as_root chown "$(id -u):$(id -g)" "${node_dir}/node-stats.gz"
cd "${node_dir}" || exit 1
rm -rf "${stats_dir}"
