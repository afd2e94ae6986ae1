#include "kelmk/kelmk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/platform.h"

namespace {

constexpr char usage_text[] = "usage: kelmk description.kmo object.o\n";

// Appends the rest of a stream; false on a read error.
bool read_rest(FILE* stream, std::string* text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text->append(buffer, n);
  return !std::ferror(stream);
}

FILE* stream_of_input(void* input) { return platform_input_stream(*static_cast<platform_input*>(input)); }

// A description file is opened once and read through streams over that
// one open file, each from its start.
struct description_file {
  platform_input input;
  std::string whole;  // standard input, or a file that is also the output
  kelmk_text text;
};

int open_description(const char* name, description_file* f) {
  if (std::strcmp(name, "-") == 0) {
    // Standard input is read whole: it cannot be read twice.
    platform_binary_stream(stdin);
    if (!read_rest(stdin, &f->whole)) return errno != 0 ? errno : EIO;
    kelmk_text_from_memory(&f->text, f->whole);
    return 0;
  }
  if (int error = platform_input_open(name, &f->input)) return error;
  kelmk_text_from_stream(&f->text, stream_of_input, &f->input);
  return f->text.error;
}

// Writing in place empties the output before the second reading of a
// description that is the same file: such a description is taken whole
// first.
bool keep_description(description_file* f, const platform_output& out) {
  if (f->input.fd < 0 || !platform_output_is_input(out, f->input)) return true;
  FILE* stream = platform_input_stream(f->input);
  bool whole = stream && read_rest(stream, &f->whole);
  int error = whole ? 0 : errno != 0 ? errno : EIO;
  if (stream) std::fclose(stream);
  kelmk_text_from_memory(&f->text, f->whole);
  f->text.error = error;
  return whole;
}

void close_description(description_file* f) {
  kelmk_text_close(&f->text);
  platform_input_close(&f->input);
}

// "-" is standard output; a file goes through the programs' output layer,
// so that a failed write leaves the old object as it was. 0, or the errno
// value of a failed write; failure holds what else went wrong.
int write_object(const char* name, description_file* f, const kelmk_description& d, kelmk_failure* failure) {
  kelmk_writer w;
  if (std::strcmp(name, "-") == 0) {
    platform_binary_stream(stdout);
    w.stream = stdout;
    bool ok = kelmk_write(&f->text, d, &w, failure);
    if (std::fflush(stdout) != 0 && w.error == 0) w.error = errno != 0 ? errno : EIO;
    return ok || w.error != 0 ? w.error : -1;
  }
  platform_output out;
  if (int error = platform_output_open(name, false, &out)) return error;
  w.file = &out;
  bool ok = keep_description(f, out) && kelmk_write(&f->text, d, &w, failure);
  bool finished = platform_output_finish(&out, ok);
  if (ok && !finished) return out.error != 0 ? out.error : EIO;
  if (!ok && w.error != 0) return w.error;
  return ok ? 0 : -1;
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
  description_file f;
  if (int error = open_description(description_name, &f)) {
    std::fprintf(stderr, "kelmk: %s: %s\n", description_name, std::strerror(error));
    close_description(&f);
    return 1;
  }
  kelmk_description d;
  kelmk_failure failure;
  int status = 0;
  if (!kelmk_parse(&f.text, &d, &failure)) {
    report(description_name, failure);
    status = 1;
  } else if (int error = write_object(object_name, &f, d, &failure)) {
    // -1: the description could not be read again as it was.
    if (error > 0) std::fprintf(stderr, "kelmk: %s: %s\n", object_name, std::strerror(error));
    if (error < 0 && f.text.error != 0) failure = kelmk_failure{0, std::strerror(f.text.error)};
    if (error < 0) report(description_name, failure);
    status = 1;
  }
  close_description(&f);
  return status;
}
