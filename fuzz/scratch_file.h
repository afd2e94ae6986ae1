// A scratch file for fuzz targets whose code under test takes file names:
// created empty when the target starts, removed when it ends.
//
//   static scratch_file input("/tmp/fuzz_x_XXXXXX");
//   if (!input.ready || !scratch_write(input.path, data, size)) return 0;
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct scratch_file {
  char path[64] = {};
  bool ready = false;

  explicit scratch_file(const char* pattern) {
    std::strncpy(path, pattern, sizeof path - 1);
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    ready = fd >= 0;
  }
  ~scratch_file() {
    if (ready) unlink(path);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
};

// Replaces the file's contents with the input; false when that fails.
inline bool scratch_write(const char* path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && written;
}
