#!/usr/bin/bash
# Kubernetes objects and descriptions of the system namespaces, read with the
# control plane's admin kubeconfig, packed as kubectl-objects.tar.gz in the
# home folder. The collector appends the user's namespaces and resource kinds
# to the two arrays below; empty entries are skipped.

home_dir=/home/halvex-system-user
stage_dir="${home_dir}/kubectl-objects"

declare -a namespaces=("kube-system" "zel-system" "tolvane-controller" "halvex-system-auth" "halvex-system-cloud-provider" "halvex-system-csi" "halvex-system-zel")
declare -a commands=("persistentvolumeclaims" "endpoints" "configmaps" "cronjobs" "app" "pkg" "pkgi" "pdb")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" 2>/dev/null || "$@"; fi
}

k() {
  as_root kubectl --kubeconfig /etc/kubernetes/admin.conf "$@"
}

mkdir -p "${stage_dir}"
cd "${stage_dir}" || exit 1
set -x

for ns in "${namespaces[@]}"; do
  [ -z "${ns}" ] && continue
  k cluster-info dump --namespaces "${ns}" --output-directory "${stage_dir}/${ns}" >/dev/null 2>&1
  for kind in "${commands[@]}"; do
    [ -z "${kind}" ] && continue
    k get "${kind}" -n "${ns}" -o yaml >>"${stage_dir}/${ns}-objects.out" 2>&1
    k describe "${kind}" -n "${ns}" >>"${stage_dir}/${ns}-describe-objects.out" 2>&1
  done
done

# Resource definitions found by their plural name, whichever group serves them.
crd_named() {
  k get crd -o name 2>/dev/null | sed -n "s|^customresourcedefinition.apiextensions.k8s.io/\($1\.[^ ]*\)$|\1|p" | head -n 1
}
ippools=$(crd_named ippools)
if [ -n "${ippools}" ]; then
  k get "${ippools}" -o yaml --chunk-size=500 >"${stage_dir}/ippools.yaml" 2>&1
  k get "${ippools}" -o json --chunk-size=500 >"${stage_dir}/ippools.json" 2>&1
fi
nads=$(crd_named network-attachment-definitions)
if [ -n "${nads}" ]; then
  k get "${nads}" -A -o yaml --chunk-size=500 >"${stage_dir}/network-attachment-definitions.yaml" 2>&1
  k get "${nads}" -A -o json --chunk-size=500 >"${stage_dir}/network-attachment-definitions.json" 2>&1
fi

k get --raw /metrics 2>&1 | grep apiserver_storage_objects >"${stage_dir}/kubectl-get--raw-metrics-apiserver_storage_objects.txt"

cd "${home_dir}" || exit 1
tar -czf "${home_dir}/kubectl-objects.tar.gz" -C "${home_dir}" kubectl-objects
chmod 755 "${home_dir}/kubectl-objects.tar.gz"
rm -rf "${stage_dir}"
