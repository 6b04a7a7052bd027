"""Resource types the server serves: built-in kinds, the product's groups and registered ones."""

import re
import threading

VERBS = ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]


class ResourceType:
    """One resource (group + plural), served at one or more versions of its group."""

    def __init__(self, group, versions, kind, plural, namespaced=True, short_names=(),
                 singular=None, status=True, scale=None, field_selectors=(), columns=(),
                 categories=()):
        self.group = group
        self.versions = list(versions)
        self.kind = kind
        self.plural = plural
        self.singular = singular or kind.lower()
        self.namespaced = namespaced
        self.short_names = list(short_names)
        self.status = status
        # Paths of spec.replicas and status.replicas for the scale subresource.
        self.scale = scale
        self.field_selectors = set(field_selectors) | {"metadata.name", "metadata.namespace"}
        # Extra table columns: (header, dotted path).
        self.columns = list(columns)
        self.categories = list(categories)

    @property
    def key(self):
        return (self.group, self.plural)

    def qualified(self):
        """The resource as the server names it in messages: "secrets", "clusters.cluster.x-k8s.io"."""
        return self.plural + ("." + self.group if self.group else "")

    def api_version(self, version):
        return version if not self.group else self.group + "/" + version

    def describe(self):
        return {"group": self.group, "versions": self.versions, "kind": self.kind,
                "plural": self.plural, "singular": self.singular,
                "namespaced": self.namespaced, "shortNames": self.short_names,
                "status": self.status}


def from_description(d):
    """Builds a type from the JSON form that the control API and --resources accept."""
    versions = d.get("versions") or [d["version"]]
    kind = d["kind"]
    return ResourceType(d.get("group", ""), versions, kind,
                        d.get("plural") or kind.lower() + "s",
                        namespaced=d.get("namespaced", True),
                        short_names=d.get("shortNames", ()), singular=d.get("singular"),
                        status=d.get("status", True),
                        columns=[tuple(c) for c in d.get("columns", ())],
                        categories=d.get("categories", ()))


def from_crd(crd):
    """Builds a type from an apiextensions.k8s.io CustomResourceDefinition object."""
    spec = crd.get("spec", {})
    names = spec.get("names", {})
    versions = [v["name"] for v in spec.get("versions", []) if v.get("served", True)]
    has_status = any("status" in (v.get("subresources") or {}) for v in spec.get("versions", []))
    return ResourceType(spec.get("group", ""), versions, names.get("kind", ""),
                        names.get("plural", ""), namespaced=spec.get("scope") != "Cluster",
                        short_names=names.get("shortNames", ()), singular=names.get("singular"),
                        status=has_status, categories=names.get("categories", ()))


CAPI = ["v1beta2", "v1beta1"]
PHASE_COLUMNS = [("Phase", "status.phase"), ("Version", "spec.topology.version")]


def builtin_types():
    T = ResourceType
    return [
        # core
        T("", ["v1"], "Namespace", "namespaces", namespaced=False, short_names=["ns"],
          field_selectors=["status.phase"], columns=[("Status", "status.phase")]),
        T("", ["v1"], "Secret", "secrets", status=False, field_selectors=["type"],
          columns=[("Type", "type")]),
        T("", ["v1"], "ConfigMap", "configmaps", short_names=["cm"], status=False),
        T("", ["v1"], "ServiceAccount", "serviceaccounts", short_names=["sa"], status=False),
        T("", ["v1"], "Service", "services", short_names=["svc"], categories=["all"]),
        T("", ["v1"], "Pod", "pods", short_names=["po"],
          field_selectors=["status.phase", "spec.nodeName"], columns=[("Status", "status.phase")],
          categories=["all"]),
        T("", ["v1"], "Node", "nodes", namespaced=False, short_names=["no"],
          columns=[("Version", "status.nodeInfo.kubeletVersion")]),
        T("", ["v1"], "Event", "events", short_names=["ev"], status=False,
          field_selectors=["involvedObject.kind", "involvedObject.name",
                           "involvedObject.namespace", "involvedObject.uid", "reason", "type"]),
        T("", ["v1"], "PersistentVolumeClaim", "persistentvolumeclaims", short_names=["pvc"]),
        T("apps", ["v1"], "Deployment", "deployments", short_names=["deploy"],
          scale=("spec.replicas", "status.replicas"), categories=["all"]),
        T("apps", ["v1"], "DaemonSet", "daemonsets", short_names=["ds"], categories=["all"]),
        T("rbac.authorization.k8s.io", ["v1"], "Role", "roles", status=False),
        T("rbac.authorization.k8s.io", ["v1"], "RoleBinding", "rolebindings", status=False),
        T("rbac.authorization.k8s.io", ["v1"], "ClusterRole", "clusterroles", namespaced=False,
          status=False),
        T("rbac.authorization.k8s.io", ["v1"], "ClusterRoleBinding", "clusterrolebindings",
          namespaced=False, status=False),
        T("apiextensions.k8s.io", ["v1"], "CustomResourceDefinition",
          "customresourcedefinitions", namespaced=False, short_names=["crd", "crds"]),
        T("storage.k8s.io", ["v1"], "StorageClass", "storageclasses", namespaced=False,
          short_names=["sc"], status=False),
        # Cluster API
        T("cluster.x-k8s.io", CAPI, "Cluster", "clusters", short_names=["cl"],
          columns=PHASE_COLUMNS, categories=["cluster-api"]),
        T("cluster.x-k8s.io", CAPI, "ClusterClass", "clusterclasses", short_names=["cc"]),
        T("cluster.x-k8s.io", CAPI, "MachineDeployment", "machinedeployments",
          short_names=["md"], scale=("spec.replicas", "status.replicas"),
          columns=[("Phase", "status.phase"), ("Replicas", "spec.replicas"),
                   ("Ready", "status.readyReplicas"), ("Version", "spec.template.spec.version")]),
        T("cluster.x-k8s.io", CAPI, "MachineSet", "machinesets", short_names=["ms"],
          scale=("spec.replicas", "status.replicas")),
        T("cluster.x-k8s.io", CAPI, "Machine", "machines", short_names=["ma"],
          columns=[("Phase", "status.phase"), ("Version", "spec.version")]),
        T("cluster.x-k8s.io", CAPI, "MachineHealthCheck", "machinehealthchecks",
          short_names=["mhc"]),
        T("cluster.x-k8s.io", CAPI, "MachinePool", "machinepools", short_names=["mp"],
          scale=("spec.replicas", "status.replicas")),
        T("controlplane.cluster.x-k8s.io", CAPI, "KubeadmControlPlane", "kubeadmcontrolplanes",
          short_names=["kcp"], scale=("spec.replicas", "status.replicas"),
          columns=[("Replicas", "spec.replicas"), ("Version", "spec.version")]),
        T("bootstrap.cluster.x-k8s.io", CAPI, "KubeadmConfig", "kubeadmconfigs"),
        T("bootstrap.cluster.x-k8s.io", CAPI, "KubeadmConfigTemplate", "kubeadmconfigtemplates"),
        T("addons.cluster.x-k8s.io", CAPI, "ClusterResourceSet", "clusterresourcesets"),
        T("addons.cluster.x-k8s.io", CAPI, "ClusterResourceSetBinding",
          "clusterresourcesetbindings"),
        T("clusterctl.cluster.x-k8s.io", ["v1alpha3"], "Provider", "providers"),
        T("virtual.cluster.x-k8s.io", ["v1alpha1"], "VirtualCluster", "virtualclusters"),
        T("batch", ["v1"], "Job", "jobs"),
    ] + [T(group, ["v1beta1"], kind, kind.lower() + "s")
         for group in ("infrastructure.cluster.x-k8s.io",
                       "halvex.infrastructure.cluster.x-k8s.io")
         for kind in ("PelloraCluster", "PelloraMachine", "PelloraMachineTemplate")] + [
        # the product's groups
        T("run.orrin.halvex.com", ["v1alpha2"], "OrrinKubernetesCluster",
          "orrinkubernetesclusters", short_names=["okc"],
          columns=[("Phase", "status.phase"), ("Version", "spec.distribution.fullVersion")]),
        T("run.orrin.halvex.com", ["v1alpha3", "v1alpha2", "v1alpha1"], "OrrinKubernetesRelease",
          "orrinkubernetesreleases", namespaced=False, short_names=["okr"],
          columns=[("Version", "spec.version")]),
        T("run.orrin.halvex.com", ["v1alpha3"], "OSImage", "osimages", namespaced=False),
        T("run.orrin.halvex.com", ["v1alpha3"], "ClusterBootstrap", "clusterbootstraps"),
        T("run.orrin.halvex.com", ["v1alpha3"], "ClusterBootstrapTemplate",
          "clusterbootstraptemplates"),
        T("run.orrin.halvex.com", ["v1alpha3"], "DorvControllerConfig", "dorvcontrollerconfigs"),
        T("run.orrin.halvex.com", ["v1alpha1"], "Capability", "capabilities"),
        T("kubernetes.halvex.com", ["v1alpha1"], "KubernetesRelease", "kubernetesreleases",
          namespaced=False, short_names=["kr"], columns=[("Version", "spec.version")]),
        T("cli.orrin.halvex.com", ["v1alpha1"], "CLIPlugin", "cliplugins", namespaced=False),
        T("config.orrin.halvex.com", ["v1alpha1"], "Feature", "features", namespaced=False),
        T("config.orrin.halvex.com", ["v1alpha1"], "FeatureGate", "featuregates",
          namespaced=False),
        T("clusters.rdx.cloud.halvex.com", ["v1alpha1"], "Extension", "extensions"),
        T("providers.orrin.halvex.com", ["v1alpha1"], "TemplateDefinition",
          "templatedefinitions", status=False),
        T("csi.orrin.halvex.com", ["v1alpha1"], "PelloraCSIConfig", "pelloracsiconfigs"),
        T("cpi.orrin.halvex.com", ["v1alpha1"], "PelloraCPIConfig", "pelloracpiconfigs"),
        T("cni.orrin.halvex.com", ["v1alpha1"], "CalicoConfig", "calicoconfigs"),
        T("cni.orrin.halvex.com", ["v1alpha1"], "MivostConfig", "mivostconfigs"),
        # the authentication service's authenticators, as a workload cluster serves them
        T("authentication.concierge.gravotel.dev", ["v1alpha1"], "JWTAuthenticator",
          "jwtauthenticators", namespaced=False, columns=[("Issuer", "spec.issuer"),
                                                          ("Audience", "spec.audience")]),
        # the catalogue lives in the supervisor's public addon namespace
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "Addon", "addons"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonRelease", "addonreleases"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonRepository", "addonrepositories"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonRepositoryInstall",
          "addonrepositoryinstalls"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonInstall", "addoninstalls"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonConfig", "addonconfigs"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "AddonConfigDefinition",
          "addonconfigdefinitions"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "ClusterAddon", "clusteraddons"),
        T("addons.kubernetes.halvex.com", ["v1alpha1"], "ClusterAddonSet", "clusteraddonsets"),
        # VM service and package management
        T("kelvoro.halvex.com", ["v1alpha2", "v1alpha1"], "VirtualMachine", "virtualmachines",
          short_names=["vm"], columns=[("Power-State", "status.powerState")]),
        T("kelvoro.halvex.com", ["v1alpha2", "v1alpha1"], "VirtualMachineClass",
          "virtualmachineclasses", short_names=["vmclass"]),
        T("kelvoro.halvex.com", ["v1alpha2", "v1alpha1"], "VirtualMachineImage",
          "virtualmachineimages", short_names=["vmi"]),
        T("kelvoro.halvex.com", ["v1alpha2", "v1alpha1"], "VirtualMachineService",
          "virtualmachineservices", short_names=["vmservice"]),
        T("kelvoro.halvex.com", ["v1alpha2", "v1alpha1"], "VirtualMachineClassBinding",
          "virtualmachineclassbindings"),
        T("packaging.brisko.dev", ["v1alpha1"], "PackageInstall", "packageinstalls",
          short_names=["pkgi"]),
        T("packaging.brisko.dev", ["v1alpha1"], "PackageRepository", "packagerepositories",
          short_names=["pkgr"]),
        T("dorvctrl.m3lt.io", ["v1alpha1"], "App", "apps"),
        T("data.packaging.brisko.dev", ["v1alpha1"], "Package", "packages",
          short_names=["pkg"]),
        T("data.packaging.brisko.dev", ["v1alpha1"], "PackageMetadata", "packagemetadatas",
          short_names=["pkgm"]),
    ]


def version_priority(version):
    m = re.fullmatch(r"v(\d+)(?:(alpha|beta)(\d+))?", version)
    if not m:
        return (-1, 0, 0, version)
    rank = {"alpha": 0, "beta": 1, None: 2}[m.group(2)]
    return (rank, int(m.group(1)), int(m.group(3) or 0), version)


class Registry:
    """Thread-safe set of resource types, looked up by group/plural or group/kind."""

    def __init__(self, types=None):
        self._lock = threading.Lock()
        self._types = {}
        for t in types if types is not None else builtin_types():
            self.add(t)

    def add(self, t):
        with self._lock:
            old = self._types.get(t.key)
            if old is not None:
                for v in t.versions:
                    if v not in old.versions:
                        old.versions.append(v)
                return old
            self._types[t.key] = t
            return t

    def remove(self, group, plural):
        with self._lock:
            self._types.pop((group, plural), None)

    def all(self):
        with self._lock:
            return list(self._types.values())

    def lookup(self, group, version, plural):
        with self._lock:
            t = self._types.get((group, plural))
        if t is None or version not in t.versions:
            return None
        return t

    def by_key(self, group, plural):
        with self._lock:
            return self._types.get((group, plural))

    def by_kind(self, group, kind):
        with self._lock:
            for t in self._types.values():
                if t.group == group and t.kind == kind:
                    return t
        return None

    def groups(self):
        """Group name -> versions, preferred first (GA over beta over alpha, newer first);
        the core group excluded."""
        out = {}
        for t in self.all():
            if not t.group:
                continue
            versions = out.setdefault(t.group, [])
            for v in t.versions:
                if v not in versions:
                    versions.append(v)
        return {g: sorted(vs, key=version_priority, reverse=True) for g, vs in out.items()}

    def in_group_version(self, group, version):
        return [t for t in self.all() if t.group == group and version in t.versions]


# Provider kinds whose definitions carry the contract label that says which API versions
# implement the current contract, so clients can read an object from a bare reference.
CONTRACT_LABEL = "cluster.x-k8s.io/v1beta2"
CONTRACT_KINDS = [("controlplane.cluster.x-k8s.io", "kubeadmcontrolplanes"),
                  ("bootstrap.cluster.x-k8s.io", "kubeadmconfigs"),
                  ("bootstrap.cluster.x-k8s.io", "kubeadmconfigtemplates"),
                  ("infrastructure.cluster.x-k8s.io", "pelloraclusters"),
                  ("infrastructure.cluster.x-k8s.io", "pelloramachines"),
                  ("infrastructure.cluster.x-k8s.io", "pelloramachinetemplates")]


def contract_crds(registry):
    """CustomResourceDefinition objects of the provider kinds, with their contract label."""
    out = []
    for group, plural in CONTRACT_KINDS:
        t = registry.by_key(group, plural)
        out.append({
            "metadata": {"name": "%s.%s" % (plural, group),
                         "labels": {CONTRACT_LABEL: "_".join(sorted(t.versions,
                                                                    key=version_priority))}},
            "spec": {"group": group, "scope": "Namespaced" if t.namespaced else "Cluster",
                     "names": {"kind": t.kind, "plural": plural, "singular": t.singular,
                               "listKind": t.kind + "List"},
                     "versions": [{"name": v, "served": True, "storage": i == 0,
                                   "subresources": {"status": {}}}
                                  for i, v in enumerate(t.versions)]},
            "status": {"conditions": [{"type": "Established", "status": "True"}],
                       "acceptedNames": {"kind": t.kind, "plural": plural}}})
    return out
