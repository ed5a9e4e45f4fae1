// kx: filled in by its own change.
