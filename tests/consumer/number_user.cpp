// Built with nothing but `pkg-config --cflags --libs kelmo`: the support
// library's number parser, as another tool would take an option value.
#include <kelmo/support/number.h>

#include <cstdio>

int main(int argc, char** argv) {
  bool error = false;
  long long value = argc > 1 ? read_number(argv[1], &error) : 0;
  if (error) return 1;
  std::printf("%lld\n", value);
  return 0;
}
