#!/usr/bin/bash
# Container and Kubernetes logs of one node into the per-node folder, then the
# node archive support-bundle.tar.gz in the home folder, which the collector
# downloads; the per-node folder is removed.

home_dir=/home/halvex-system-user
host_name=$(cat /etc/hostname)
node_dir="${home_dir}/${host_name}"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" 2>/dev/null || "$@"; fi
}

mkdir -p "${node_dir}"
set -x

for src in /var/log/containers /var/log/pods /var/log/kubernetes /var/log/mivost; do
  if as_root test -e "${src}"; then
    as_root cp -rL "${src}" "${node_dir}/"
  fi
done

as_root chown -R "$(id -u):$(id -g)" "${node_dir}"
tar -czf "${home_dir}/support-bundle.tar.gz" -C "${home_dir}" "${host_name}"
rm -rf "${node_dir}"
