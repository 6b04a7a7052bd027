// What the authentication flows gather about a workload cluster before a
// kubeconfig is built for it (auth/auth.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/gravotelinfo.h"
#include "json/value.h"

namespace auth {

struct ClusterGravotelInfo {
  std::string ClusterName;
  std::string ClusterNamespace;
  // The workload cluster's kubeconfig cluster entry (file form).
  json::Value ClusterInfo;
  std::optional<std::string> ClusterAudience;
  gravotelinfo::GravotelInfo GravotelInfo;
  std::vector<std::string> FqdnList;
};

struct ClusterGravotelInfoForWBQ {
  // The workload cluster's kubeconfig cluster entry: server address and
  // certificate-authority data.
  json::Value ClusterInfo;
  // The Cluster API Cluster; its name and uid are read.
  json::Value CapiCluster;
  // The cluster's API-server FQDNs, possibly none.
  std::vector<std::string> FqdnList;
};

}  // namespace auth
