// vendorctl entry. The vendor library and front end are not built yet: the
// program says so and fails rather than pretend to work.
#include <cstdio>

int main(int, char **argv) {
  std::fprintf(stderr, "%s: not built yet: vendor commands and events are not available\n",
               argv[0]);
  return 1;
}
