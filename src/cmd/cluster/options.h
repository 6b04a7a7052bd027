// Flag values of the cluster commands: one record per command, alive for the
// whole process and written only by flag parsing and the running handler.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cli.h"

namespace cluster {

// The underscore in namespace_ is needed because namespace is a C++ keyword; the other records
// spell the member the same way.
struct CreateOptions {
  std::string file, namespace_;
  cli::Duration timeout{};
  bool yes = false;
};
struct ListOptions {
  std::string namespace_, output;
  bool all_namespaces = false;
};
struct DeleteOptions {
  std::string namespace_;
  bool yes = false;
};
struct UpgradeOptions {
  std::string kr, namespace_;
  cli::Duration timeout{};
  bool yes = false, force = false;
};
// Both counts start at 0, so the record alone cannot tell a count that was not given from an
// explicit 0.
struct ScaleOptions {
  int32_t worker_count = 0, control_plane_count = 0;
  std::string node_pool_name, namespace_;
};
struct MhcGetOptions {
  std::string mhc_name, namespace_;
};
// Every field is a text, node_startup_timeout included, unlike the cli::Duration timeouts of
// CreateOptions and UpgradeOptions. Holding a value here therefore says nothing about whether it
// is well formed.
struct MhcSetOptions {
  std::string mhc_name, machine_deployment, namespace_, max_unhealthy, node_startup_timeout,
      match_labels, unhealthy_conditions;
};
struct MhcDeleteOptions {
  bool yes = false;
  std::string mhc_name, namespace_, machine_deployment;
  std::string match_label;  // not settable from the command line
};
struct KubeconfigGetOptions {
  std::string namespace_, export_file;
};
// show_all_conditions is a text while the other show_ members are switches; its state before
// anything sets it is the empty text, not false.
struct GetOptions {
  std::string namespace_, show_all_conditions;
  bool show_details = false, show_group_members = false, show_v1beta1 = false;
};
struct AvailableUpgradesGetOptions {
  std::string namespace_;
};
struct NodePoolListOptions {
  std::string namespace_, output;
};
struct NodePoolSetOptions {
  std::string file, namespace_, base_machine_deployment;
};
struct NodePoolDeleteOptions {
  std::string name, namespace_;
};

// The support-bundle collector's flag record.
struct CreateFlags {
  std::string KubeConfig, VqIP, User, ClusterNamespace, ClusterName, OutputDir, DomainName,
      KubectlCommands, AdditionalNsList, WindowsUserName, WindowsEventHoursAgo;
  // The switches and BatchSize need their initialisers: a built-in type without one would hold an
  // indeterminate value in a default-initialised record, whereas the strings start empty by
  // themselves.
  bool CollectNodeStats = false, ControlPlaneNodeOnly = false;
  int BatchSize = 0;
  bool InsecureFlag = false, ProgressBar = false, Verbose = false, SkipCreateUser = false;
  std::string Password, WindowsPassword, CAFilePath, Channel;
  std::string ConfigFile;  // "config"
};

// Each command has a record of its own, so flags with the same name in two commands do not
// overwrite each other.
struct Options {
  std::string log_file;
  CreateOptions create;
  ListOptions list;
  DeleteOptions del;
  UpgradeOptions upgrade;
  ScaleOptions scale;
  // The cp_ and node_ members share a type but are separate objects: a value put in cp_get leaves
  // node_get as it was.
  MhcGetOptions cp_get, node_get;
  MhcSetOptions cp_set, node_set;
  MhcDeleteOptions cp_delete, node_delete;
  KubeconfigGetOptions kubeconfig_get;
  GetOptions get;
  AvailableUpgradesGetOptions avup_get;
  NodePoolListOptions np_list;
  NodePoolSetOptions np_set;
  NodePoolDeleteOptions np_delete;
  CreateFlags bundle;
};

}  // namespace cluster
