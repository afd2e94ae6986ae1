// Loads an object with the installed library and prints the length of each
// segment: enough to show that the headers resolve as <kelmo/...> and that
// kelmo::module brings kelmo::objfile along.
#include <kelmo/module/module.h>
#include <kelmo/objfile/reader.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: consumer object-file\n", stderr);
    return 2;
  }
  const loaded_module* m = module_load(argv[1]);
  if (!m) {
    obj_perror("consumer", argv[1]);
    return 1;
  }
  for (int i = 0; i < m->file.segment_count; ++i) {
    const segment_entry& s = m->file.segments[i];
    std::printf("segment %d (%s): %ld bytes\n", static_cast<int>(s.number), obj_segment_type_name(s.type),
                static_cast<long>(s.length));
  }
  return 0;
}
