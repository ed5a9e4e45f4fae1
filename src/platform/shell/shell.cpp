// shell: filled in by its own change.
