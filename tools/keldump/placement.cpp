// The placement comments that -o and -p ask for (placement.h).
#include "keldump/placement.h"

#include <string>

#include "common/convert.h"
#include "common/placement.h"
#include "keldump/dump.h"
#include "module/module.h"
#include "module/symtab.h"

namespace {

// The table's lines, each made a comment; a line break inside a symbol's
// name starts a comment line of its own.
void print_symbols_as_comments(const symtab* symbols, FILE* out) {
  std::string text = symtab_text(symbols);
  bool line_start = true;
  for (char c : text) {
    if (line_start) std::fputs("# ", out);
    std::fputc(c, out);
    line_start = c == '\n';
  }
}

}  // namespace

std::string keldump_relocate(conversion* c, const char* name, uint32_t origin, uint32_t align, FILE* report) {
  if (convert_load(name, c) != 0) return obj_error_message(obj_errno);
  placement_status status = PLACEMENT_OK;
  switch (convert_place_and_relocate(c, origin, align, report, "# ", &status)) {
    case CONVERT_RELOCATED: return "";
    case CONVERT_NOT_PLACED: return placement_refusal(status, c->place);
    case CONVERT_NOT_RELOCATED: break;
  }
  if (c->module->bad_target_offset >= 0) return convert_unknown_target(*c->module);
  // Relocation names its own reason on standard error where it has one.
  std::string reason = "relocation stops";
  if (obj_errno != OBJ_NO_ERROR) reason = reason + ": " + obj_error_message(obj_errno);
  return reason;
}

int keldump_placement(conversion* c, const char* name, uint32_t origin, uint32_t align, FILE* out) {
  std::fprintf(out, "# as kelbin -o 0x%x -p %u places it:\n", origin, align);
  placement_report_start(out, "# ", keldump_comment_text(name).c_str(), origin, align);
  std::string refusal = keldump_relocate(c, name, origin, align, out);
  if (!refusal.empty()) {
    std::fprintf(out, "# kelbin refuses it: %s\n", refusal.c_str());
    return 1;
  }
  print_symbols_as_comments(c->module->symbols, out);
  return 0;
}
