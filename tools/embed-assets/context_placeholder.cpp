// Replaced by the generated context once the asset embedding tool exists.
