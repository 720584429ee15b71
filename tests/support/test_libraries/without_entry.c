/* A library without the module entry point. */
int SomethingElse(int value) { return value * 2; }
