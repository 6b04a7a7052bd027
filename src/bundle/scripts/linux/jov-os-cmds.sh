#!/usr/bin/bash
# Operating-system diagnostics of one node, one output file per item in the
# per-node folder; the logs script that follows archives the folder. A node
# short of memory gets a minimal bundle instead, and no /tmp/free.out, which
# tells the collector to stop there. Single items may fail: the script goes on.

home_dir=/home/halvex-system-user
host_name=$(cat /etc/hostname)
node_dir="${home_dir}/${host_name}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" 2>/dev/null || "$@"; fi
}

# out FILE COMMAND...: the command's output and errors into FILE.
out() {
  local file=$1
  shift
  "$@" >"${node_dir}/${file}" 2>&1
}

mkdir -p "${node_dir}"
cd "${node_dir}" || exit 1
set -x

rm -f /tmp/free.out
read -r total available < <(free | awk '/^Mem:/ {print $2, $NF}')
percent=0
if [[ "${total}" =~ ^[0-9]+$ && "${available}" =~ ^[0-9]+$ && "${total}" -gt 0 ]]; then
  percent=$((available * 100 / total))
fi
if [ "${percent}" -gt 20 ]; then
  free >/tmp/free.out
else
  echo "The node does not have enough free memory (${percent}% available); collecting a minimal support bundle"
  free -h >"${node_dir}/free-h.out" 2>&1
  tar -cf "${home_dir}/support-bundle.tar.gz" -C "${home_dir}" "${host_name}"
  rm -rf "${node_dir}"
  exit 0
fi

out hostname.out hostname
out df-h.out df -h
out df-i.out df -i
out ip-addr.out ip addr
out ip-link.out ip link
out ip-route.out ip route
out ip-neigh.out ip neigh
out ss-tulpn.out as_root ss -tulpn
out mount.out mount
out dmesg.out as_root dmesg -T
out free-m.out free -m
out swapon.out swapon --show
out uptime.out uptime
out date.out date
out ps-mem.out ps aux --sort=-%mem
out ulimit.out bash -c 'ulimit -a'
out umask.out bash -c umask
out proc-meminfo.out cat /proc/meminfo
out proc-cpuinfo.out cat /proc/cpuinfo
out proc-vmstat.out cat /proc/vmstat
out proc-swaps.out cat /proc/swaps
out proc-mounts.out cat /proc/mounts
out ip-forward.out cat /proc/sys/net/ipv4/ip_forward
out timedatectl.out timedatectl show-timesync --all
out timesyncd-conf.out cat /etc/systemd/timesyncd.conf
out env.out env
out top.out top -b -n 2 -d 1
out iptables-save.out as_root iptables-save
if command -v nft >/dev/null 2>&1; then
  out nft-ruleset.out as_root nft list ruleset
fi
out crictl-ps.out as_root crictl ps -a
out crictl-pods.out as_root crictl pods
out crictl-info.out as_root crictl info
out crictl-images.out as_root crictl images
out containerd-du.out as_root du -sh /var/lib/containerd
out journal-kubelet.out as_root journalctl -u kubelet --no-pager
out journal-containerd.out as_root journalctl -u containerd --no-pager
out journal-networkd.out as_root journalctl -u systemd-networkd --no-pager
out journal-tuned.out as_root journalctl -u tuned --no-pager
out journal-container-gc.out as_root journalctl -u container-gc --no-pager
out kubelet-status.out systemctl status kubelet --no-pager
out cloud-init.log as_root cat /var/log/cloud-init.log
out cloud-init-output.log as_root cat /var/log/cloud-init-output.log
out tuned.log as_root cat /var/log/tuned/tuned.log
out port-179.out timeout 5 bash -c 'echo >/dev/tcp/127.0.0.1/179 && echo open || echo closed'
out lsof-i.out as_root lsof -i -n -P
out file-nr.out cat /proc/sys/fs/file-nr
out resolv-conf.out cat /etc/resolv.conf
out resolvectl.out resolvectl status
out conntrack-max.out cat /proc/sys/net/netfilter/nf_conntrack_max
out kubeadm-certs.out as_root kubeadm certs check-expiration

cert_expiry() {
  local f
  as_root find /etc -type f \( -name '*.crt' -o -name '*.pem' \) \
    -not -path '*/ca-certificates/*' -not -name 'ca-bundle*' -not -name 'ca-certificates*' \
    -not -path '*/containerd/*' -not -path '*/cni/*' 2>/dev/null |
    while read -r f; do
      printf '%s: ' "${f}"
      as_root openssl x509 -noout -enddate -in "${f}" 2>&1
    done
}
out cert-expiry.out cert_expiry

out systemd-blame.out systemd-analyze blame
out systemd-dump.out systemd-analyze dump
if as_root test -f /etc/kubernetes/admin.conf; then
  out kubectl-nodes.out as_root kubectl --kubeconfig /etc/kubernetes/admin.conf get nodes -o wide
  out kubectl-pvc.out as_root kubectl --kubeconfig /etc/kubernetes/admin.conf get pvc -A -o wide
  out kubectl-pv.out as_root kubectl --kubeconfig /etc/kubernetes/admin.conf get pv -o wide
fi
out nfsstat.out nfsstat
out mountstats.out cat /proc/self/mountstats
out fstab.out cat /etc/fstab

guest_metadata() {
  as_root pellora-tools --cmd "info-get guestinfo.metadata" | base64 -d | gunzip
}
out guest-metadata.out guest_metadata

out lsblk.json lsblk -J
out lsblk.out lsblk
out journal-mounts.out as_root journalctl -u '*.mount' --no-pager
out chrony-tracking.out chronyc tracking
out chrony-sources.out chronyc sources -v
out chrony-conf.out cat /etc/chrony/chrony.conf

# The items above report their own failures in their files, not in the status.
true
