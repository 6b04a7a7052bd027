"""An in-process Kubernetes API server for tests: storage, discovery, faults, controllers."""
