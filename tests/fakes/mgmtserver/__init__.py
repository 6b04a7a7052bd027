"""Emulated management server: SOAP and JSON management API, sessions, inventory, tasks."""
