/* A library that exports the module entry point; it answers its argument plus one. */
int ProcessZUVRequest(int value) { return value + 1; }
