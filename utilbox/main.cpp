#include <cstdio>
int main() { std::fprintf(stderr, "utilbox: not built yet\n"); return 1; }
