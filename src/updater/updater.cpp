// updater: filled in by its own change.
