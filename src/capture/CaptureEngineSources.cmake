# Sources of the capture engine; filled in with the engine.
