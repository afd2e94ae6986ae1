#include "common/platform.h"

#include "common/cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

namespace {

bool platform_has_exe_suffix(std::string_view name) {
  constexpr std::string_view suffix = ".exe";
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view platform_program_name(std::string_view path) {
  auto separator = path.find_last_of("\\/:");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  return platform_has_exe_suffix(name) ? name.substr(0, name.size() - 4) : name;
}

void platform_binary_stream(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

#else

std::string_view platform_program_name(std::string_view path) { return base_name(path); }

void platform_binary_stream(FILE*) {}

#endif
