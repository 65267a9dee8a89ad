#include <cstdio>

int main() {
  std::puts("Merivo 0.1.0");
  return 0;
}
