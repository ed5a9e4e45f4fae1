// sysinfo: filled in by its own change.
