// websocket: filled in by its own change.
