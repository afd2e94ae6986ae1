#include "kelmk/kelmk.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/cli.h"
#include "common/program_desc.h"
#include "system/platform.h"

namespace {

const program_desc KELMK_PROGRAM = {
    .name = "kelmk",
    .usage = "usage: kelmk description.kmo object.o\n",
    .help_column = 19,
    .options = CLI_KELMK,
    .help_intro =
        "Makes a KELMO v2 object from its readable description (docs/kelmk.md);\n"
        "`keldump x.o | kelmk - y.o` rebuilds x.o byte for byte.\n"
        "\n",
    .help_end =
        "\n"
        "Exit status: 0 when the object is written; 1 when the description is\n"
        "refused or the object cannot be written; 2 for a wrong command line.\n",
    .line = CLI_NAMES_LINE,
};

// "-" is standard input. Any file is read in order, once: a pipe or a FIFO
// of any size as a file is.
platform_status open_description(const char* name, platform_text** in) {
  if (std::strcmp(name, "-") != 0) return platform_text_open(name, in);
  return platform_text_standard_input(in);
}

// The checking reading, to the text's end. It ends before the output is
// opened, so that an output that is the description itself (the same name,
// or another link) is written only once the description was read whole.
bool read_description(const platform_text* in, kelmk_description* d, kelmk_failure* failure) {
  kelmk_text text;
  kelmk_text_from_stream(&text, platform_text_stream(in));
  if (!kelmk_read(&text, d, failure)) return false;
  // Read once, the text makes the object of exactly what was read; but a
  // file written meanwhile may have given a text it never held whole, which
  // is refused rather than taken for the description.
  if (!platform_text_changed(in)) return true;
  *failure = kelmk_failure{0, "the description changed while it was read", {}};
  return false;
}

bool object_failed(const char* name, int error, kelmk_failure* failure) {
  *failure = kelmk_failure{0, std::strerror(error), name};
  return false;
}

// "-" is standard output; a file goes through the programs' output layer,
// so that a failed write leaves the old object as it was. False with
// *failure, which names the object, or the folder of a scratch file that
// failed.
bool write_object(const char* name, kelmk_description* d, kelmk_failure* failure) {
  kelmk_writer w;
  bool to_standard_output = std::strcmp(name, "-") == 0;
  if (to_standard_output) {
    platform_binary_stream(stdout);
    w.stream = stdout;
  } else if (platform_status error = platform_output_open(name, false, &w.file)) {
    return object_failed(name, error, failure);
  }
  bool ok = kelmk_write(d, &w, failure);
  if (to_standard_output && std::fflush(stdout) != 0 && w.error == 0) w.error = errno != 0 ? errno : EIO;
  if (!to_standard_output) {
    platform_status finished = platform_output_finish(w.file, ok);
    w.file = nullptr;
    if (ok && finished != 0) w.error = finished;
  }
  if (w.error != 0) return object_failed(name, w.error, failure);
  // What else fails in the writing is the object's memory or a store's file.
  if (!ok && failure->file.empty()) failure->file = name;
  return ok;
}

void report(const char* description_name, const kelmk_failure& f) {
  const char* file = f.file.empty() ? description_name : f.file.c_str();
  if (f.line > 0)
    std::fprintf(stderr, "kelmk: %s:%" PRIu64 ": %s\n", file, f.line, f.what.c_str());
  else
    std::fprintf(stderr, "kelmk: %s: %s\n", file, f.what.c_str());
}

// What runs out of memory is the description's reading, then the object's
// writing: each names its file (main installs the ending).
int make(const char* description_name, const char* object_name) {
  platform_out_of_memory_concerns(description_name);
  platform_text* in = nullptr;
  if (platform_status error = open_description(description_name, &in)) {
    std::fprintf(stderr, "kelmk: %s: %s\n", description_name, std::strerror(error));
    return 1;
  }
  kelmk_description d;
  kelmk_failure failure;
  bool read = read_description(in, &d, &failure);
  platform_text_close(in);
  platform_out_of_memory_concerns(object_name);
  if (read && write_object(object_name, &d, &failure)) return 0;
  report(description_name, failure);
  return 1;
}

}  // namespace

int kelmk_run(int argc, char** argv) {
  // Alone, --help and --version are what every program answers them with;
  // in front of a second word they would be a description's name.
  cli_result parsed = cli_parse(KELMK_PROGRAM, argc, argv);
  if (int status = cli_report(KELMK_PROGRAM, parsed); parsed.status != CLI_OK) return status;
  return make(parsed.settings.input_name, parsed.settings.output_name);
}
