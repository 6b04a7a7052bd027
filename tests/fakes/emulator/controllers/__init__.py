"""Scripted controllers that play the cluster lifecycle on the supervisor.

Each tick moves every object one step: a Cluster goes Pending -> Provisioning ->
Provisioned, its control plane and machine deployments gain machines one at a time,
a changed version rolls machines (a new one first, then an old one goes), and a
deleted Cluster drains its machines before its finalizer goes. An
OrrinKubernetesCluster drives a Cluster of the same name and mirrors its state."""

from .common import owner_ref, set_condition
from .loop import Controllers

__all__ = ["Controllers", "owner_ref", "set_condition"]
