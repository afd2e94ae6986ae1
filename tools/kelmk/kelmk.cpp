#include "kelmk/kelmk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform.h"

namespace {

constexpr char usage_text[] = "usage: kelmk description.kmo object.o\n";

// "-" stands for the standard stream in both places.
bool read_description(const char* name, std::string* text) {
  bool is_stdin = std::strcmp(name, "-") == 0;
  FILE* in = is_stdin ? stdin : std::fopen(name, "rb");
  if (!in) return false;
  if (is_stdin) platform_binary_stream(stdin);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text->append(buffer, n);
  bool ok = !std::ferror(in);
  if (!is_stdin) std::fclose(in);
  return ok;
}

// "-" is standard output; a file goes through the programs' output layer,
// so that a failed write leaves the old object as it was. 0, or the errno
// value of the failure.
int write_object(const char* name, const std::vector<uint8_t>& bytes) {
  if (std::strcmp(name, "-") == 0) {
    platform_binary_stream(stdout);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (std::fflush(stdout) == 0 && ok) return 0;
    return errno != 0 ? errno : EIO;
  }
  platform_output out;
  if (int error = platform_output_open(name, false, &out)) return error;
  bool ok = platform_output_write(&out, bytes.data(), bytes.size());
  return platform_output_finish(&out, ok) ? 0 : out.error;
}

void report(const char* file, const kelmk_failure& f) {
  if (f.line > 0)
    std::fprintf(stderr, "kelmk: %s:%d: %s\n", file, f.line, f.what.c_str());
  else
    std::fprintf(stderr, "kelmk: %s: %s\n", file, f.what.c_str());
}

}  // namespace

int kelmk_run(int argc, char** argv) {
  if (argc != 3) {
    std::fputs(usage_text, stderr);
    return 2;
  }
  const char* description_name = argv[1];
  const char* object_name = argv[2];
  std::string text;
  if (!read_description(description_name, &text)) {
    std::fprintf(stderr, "kelmk: %s: %s\n", description_name, std::strerror(errno));
    return 1;
  }
  kelmk_description d;
  kelmk_failure failure;
  std::vector<uint8_t> object;
  if (!kelmk_parse(text, &d, &failure) || !kelmk_build(d, &object, &failure)) {
    report(description_name, failure);
    return 1;
  }
  if (int error = write_object(object_name, object)) {
    std::fprintf(stderr, "kelmk: %s: %s\n", object_name, std::strerror(error));
    return 1;
  }
  return 0;
}
