// The target that builds the shared precompiled headers needs one source of its own.
