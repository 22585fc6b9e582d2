#include <cstdio>

int main() {
  std::printf("kelvane %s\n", KELVANE_VERSION);
  return 0;
}
