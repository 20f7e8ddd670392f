// Compiles the precompiled headers of its target; nothing of its own.
