// Process entry. File mode and service mode are being built; for now it says so.
#include <cstdio>

int main() {
  std::puts("QV7 Render Engine: service mode is not built yet");
  return 0;
}
