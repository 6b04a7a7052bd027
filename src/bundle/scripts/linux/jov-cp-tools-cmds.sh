#!/usr/bin/bash
# The state of the control plane's etcd member (members, endpoint status and
# health, metrics), packed as tool-logs.tar.gz in the home folder.

home_dir=/home/halvex-system-user
tools_dir="${home_dir}/tool-logs"
pki=/etc/kubernetes/pki/etcd

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" 2>/dev/null || "$@"; fi
}

mkdir -p "${tools_dir}"
cd "${tools_dir}" || exit 1
set -x

etcd_id=$(as_root crictl ps --name etcd --state running -q 2>/dev/null | head -n 1)
if [ -z "${etcd_id}" ]; then
  echo "no running etcd container found on this node" >"${tools_dir}/etcd_status.log"
else
  ctl() {
    as_root crictl exec "${etcd_id}" etcdctl --cacert "${pki}/ca.crt" --cert "${pki}/peer.crt" \
      --key "${pki}/peer.key" --endpoints https://127.0.0.1:2379 "$@"
  }
  ctl member list -w table >"${tools_dir}/member_list.log" 2>&1
  ctl endpoint status --cluster -w table >"${tools_dir}/endpoint_status.log" 2>&1
  ctl endpoint health --cluster -w table >"${tools_dir}/endpoint_health.log" 2>&1
  as_root curl -s --max-time 30 --cacert "${pki}/ca.crt" --cert "${pki}/peer.crt" \
    --key "${pki}/peer.key" https://127.0.0.1:2379/metrics >"${tools_dir}/etcd.metrics" 2>&1
fi

cd "${home_dir}" || exit 1
tar -czf "${home_dir}/tool-logs.tar.gz" -C "${home_dir}" tool-logs
rm -rf "${tools_dir}"
