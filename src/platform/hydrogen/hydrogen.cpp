// hydrogen: filled in by its own change.
