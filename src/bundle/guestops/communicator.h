// Node communicators over guest operations, for Linux and Windows nodes:
// every operation is a guest program run or a guest file transfer of the
// guest client; nothing is held open between operations.
//
//   auto comm = guestops::NewLinuxGuestOpsCommunicator(client, "node-1", "vm-42");
//   bundle::ExecResult r = comm->ExecuteCommand(ctx, "/usr/bin/bash", {"/tmp/s.sh"}, "");
#pragma once

#include <memory>
#include <string>

#include "bundle/communicator.h"
#include "bundle/guestops/guestops.h"

namespace bundle::guestops {

std::unique_ptr<NodeCommunicator> NewLinuxGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client,
                                                               std::string vm_host_name, std::string vm_id);
// Commands run through the program `powershell` (GetPowerShellLocation)
// with the command line as its arguments.
std::unique_ptr<NodeCommunicator> NewWindowsGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client,
                                                                 std::string vm_host_name, std::string vm_id,
                                                                 std::string powershell);

// The PowerShell command line of ExecuteCommand: the first argument (under
// the working directory when one is given, "/" made "\"), then the others.
std::string WindowsCommandLine(const std::vector<std::string>& args, std::string_view working_dir);

}  // namespace bundle::guestops
