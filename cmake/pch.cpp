// Compiled only so that the shared precompiled header has an owner.
