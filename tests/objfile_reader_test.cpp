// Object reader: opening, the segment table, loads, record decoding, messages.
// Objects are made from text by kelmk; each test reads them with the library.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "objfile/reader.h"
#include "objfile/record_kinds.h"
#include "record_text.h"

namespace {

// obj_perror's output for the current obj_errno, with the C library's error
// number set to `system_error` just before, as it stood after the failure.
std::string perror_output(const char* prefix, const std::string& name, int system_error) {
  // The error number is set inside the capture, right before obj_perror, because setting up the
  // capture may itself change errno.
  return captured_stderr([&] {
    errno = system_error;
    obj_perror(prefix, name.c_str());
  });
}

// Builds the text that obj_perror should print. An empty prefix still leaves the colon on the
// first line, giving ":x.o: message", but the second line then starts directly with the reason.
// The second line is added only when the caller asks for it, as just some codes carry a system
// reason.
std::string expected_perror(const std::string& prefix, const std::string& name, const std::string& message,
                            int system_error, bool with_system_line) {
  std::string text = prefix + ":" + name + ": " + message + "\n";
  // A file that simply ended has no system error to show.
  std::string reason = system_error == 0 ? "unexpected end of file" : std::strerror(system_error);
  if (with_system_line) text += (prefix.empty() ? "" : prefix + ": ") + reason + "\n";
  return text;
}

// The attribute makes the compiler check the arguments against the pattern. It stands on a
// separate declaration because GCC does not accept it there on a function definition.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // Results longer than 511 characters are cut without notice, so long texts such as decoded
  // symbols are joined with + and not passed through here.
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// One obj_next_record call as text: the record, "refused N" (with the type
// for an unknown type) or "end", then "@" and the position it left.
std::string next_step(object_file* f) {
  // The end of the area and a refusal both return null, and the end leaves obj_errno as it was.
  // Clearing it first is what lets the branches below tell the two apart.
  obj_errno = OBJ_NO_ERROR;
  // A refusal moves header_position on, so the start is kept to look up the type byte of the
  // refused record afterwards.
  const int32_t record_start = f->header_position;
  const header_record* r = obj_next_record(f);
  std::string step;
  if (r)
    step = record_text(*r);
  else if (obj_errno == OBJ_BAD_RECORD_TYPE)
    step = format("refused 8 type=%u", f->header_buffer[record_start]);
  else if (obj_errno != OBJ_NO_ERROR)
    step = format("refused %d", obj_errno);
  else
    step = "end";
  return step + format(" @%d", f->header_position);
}

// Makes exactly `count` calls and does not stop at a refusal or at the end, so a case can also
// check what a call after the end returns.
std::vector<std::string> decode_steps(object_file* f, size_t count) {
  std::vector<std::string> steps;
  for (size_t i = 0; i < count; ++i) steps.push_back(next_step(f));
  return steps;
}

// Stops at the first null, be it a refusal or the end, and leaves obj_errno alone. A caller can
// therefore check afterwards which code was left standing.
std::vector<std::string> decode_to_end(object_file* f) {
  std::vector<std::string> records;
  while (const header_record* r = obj_next_record(f)) records.push_back(record_text(*r));
  return records;
}

// A table case's description as a test name.
std::string case_name(std::string text) {
  // GoogleTest allows only letters, digits and underscores in these names, so "65 segments"
  // becomes "65_segments". Two descriptions that differ only in punctuation would end up with the
  // same name, which GoogleTest rejects. The cast is needed because isalnum is undefined for
  // negative char values.
  for (char& ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

std::string repeat(char ch, int count) { return std::string(static_cast<size_t>(count), ch); }

// Each segment holds one byte equal to its own number, so a loaded byte shows which segment it
// came from: segment 63 holds 3F.
std::string segments_text(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += format("segment type=1 number=%d\n  %02X\n", i, i);
  return text;
}

// Gives each test a directory of its own along with helpers that build and open objects in it. The
// parameterized suites below derive from it to share these helpers.
class ObjReader : public ::testing::Test {
 protected:
  temp_dir dir;

  // Writes the described object and returns its path. Calls that keep the default name write to
  // the same path, so a test that needs two objects side by side has to name them.
  std::string object(const std::string& description, const std::string& name = "test.o") {
    std::string path = dir.file(name);
    make_object(description, path);
    return path;
  }

  // Opens the object at stream position `at` of its file through a stream of
  // our own, as a caller sharing a stream would.
  int open_at(object_file* f, const std::string& path, long at, int* counter = nullptr) {
    // The stream is handed over to the reader: obj_close closes it, or the open itself does when
    // it fails. Callers must not close it again.
    FILE* stream = std::fopen(path.c_str(), "rb");
    EXPECT_NE(stream, nullptr);
    std::fseek(stream, at, SEEK_SET);
    return obj_open_stream(f, stream, counter, path.c_str());
  }

  // Open, load the header area and close, ready for decoding.
  void open_with_header(object_file* f, std::vector<uint8_t>* header, const std::string& description) {
    // A failed ASSERT leaves only this helper and not the calling test, which would go on with
    // whatever state `f` has by then.
    ASSERT_EQ(obj_open(f, object(description).c_str()), 0);
    // The extra byte gives the vector storage even when the header area is empty, and its value
    // 0xEE stands out if decoding runs past the end. The vector must outlive the decoding, since
    // `f` keeps pointing into it.
    header->assign(static_cast<size_t>(f->header_length) + 1, 0xEE);
    ASSERT_EQ(obj_load_segment(f, -1, header->data()), 0);
    obj_close(f);
  }
};

// --- opening ------------------------------------------------------------------

struct refusal_case {
  const char* name;
  std::string description;
  int code;
};
// GoogleTest finds this by argument lookup and prints the short name in its messages in place of
// the whole struct.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// The cut points follow from the layout: 6 bytes of magic, 4 of object_length, 4 of header_length,
// the header area, then segments with a 10-byte header each. Truncating at 8 thus ends in
// object_length, at 13 in header_length, at 20 in the segment header at 14 to 23, and at 25 just
// behind the single content byte. A length of -10 is dangerous because content starting at 24
// would lead back to 14, the same segment header again. Lengths of 0x7FFFFFFF push the next offset
// beyond a signed 32-bit value.
const refusal_case refusal_cases[] = {
    {"old version", "magic \"KELMO1\"\n", OBJ_OLD_VERSION},
    {"other version digit", "magic \"KELMO3\"\n", OBJ_BAD_FORMAT},
    {"other magic", "magic \"ELF\\x01\\x02\\x03\"\n", OBJ_BAD_FORMAT},
    {"magic with a NUL", "magic 4B 45 4C 4D 00 32\n", OBJ_BAD_FORMAT},
    {"old magic with a NUL behind", "magic 4B 45 4C 4D 4F 00\n", OBJ_BAD_FORMAT},
    {"file of three bytes", "truncate 3\n", OBJ_BAD_FORMAT},
    {"empty file", "truncate 0\n", OBJ_BAD_FORMAT},
    {"ends inside object_length", "truncate 8\n", OBJ_READ_FAILED},
    {"ends inside header_length", "truncate 13\n", OBJ_READ_FAILED},
    {"ends inside a segment header", "segment type=1 number=0\n  90\ntruncate 20\n", OBJ_READ_FAILED},
    {"no terminator", "segment type=1 number=0\n  90\ntruncate 25\n", OBJ_READ_FAILED},
    {"header area beyond the end", "header_length 1000\n", OBJ_READ_FAILED},
    {"segment beyond the end", "segment type=1 number=0 length=100\n  90\n", OBJ_READ_FAILED},
    {"negative header_length", "header_length -2\nbss bss_size=1\n", OBJ_BAD_FORMAT},
    {"negative segment length", "segment type=1 number=0 length=-10\n  90 90 90 90 90 90 90 90 90 90\n",
     OBJ_BAD_FORMAT},
    {"header area past 2^31", "header_length 0x7FFFFFFF\n", OBJ_BAD_FORMAT},
    {"segment past 2^31", "segment type=1 number=0 length=0x7FFFFFFF\n  90\n", OBJ_BAD_FORMAT},
    {"65 segments", segments_text(65), OBJ_BAD_FORMAT},
};

class ObjOpenRefusal : public ObjReader, public ::testing::WithParamInterface<refusal_case> {};

// A failed open takes the stream with it but does not count as a holder: the descriptor must be
// closed while the caller's counter keeps its value.
TEST_P(ObjOpenRefusal, ClosesTheStreamLeavesTheCounterAndReports) {
  const refusal_case& c = GetParam();
  std::string path = object(c.description);
  FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // Taken before the open, because fileno may not be called on a stream that has been closed.
  int fd = fileno(stream);
  // Any value other than 0 or 1 would do; 5 shows that the counter is neither reset nor stepped.
  int counter = 5;
  object_file f{};
  obj_errno = OBJ_NO_ERROR;

  int code = obj_open_stream(&f, stream, &counter, path.c_str());
  // Saved at once, since the checks and file helpers below may change errno.
  int system_error = errno;

  EXPECT_EQ(code, c.code);
  EXPECT_EQ(obj_errno, c.code);
  EXPECT_EQ(counter, 5);
  EXPECT_FALSE(descriptor_is_open(fd));
  // Among the codes in this table, only a failed read is reported with a second line giving the
  // system's reason.
  bool system_line = c.code == OBJ_READ_FAILED;
  // Every short file here simply ends: no stale system error may be shown.
  if (system_line) {
    // The reader has to set errno to 0 when a file just ends; obj_perror then prints "unexpected
    // end of file" and not the text of some earlier failure.
    EXPECT_EQ(system_error, 0);
  }
  EXPECT_EQ(perror_output("kelbin", path, system_error),
            expected_perror("kelbin", path, obj_error_message(c.code), system_error, system_line));
}

INSTANTIATE_TEST_SUITE_P(Files, ObjOpenRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return case_name(info.param.name); });

TEST_F(ObjReader, MissingFileIsCode1WithTheSystemText) {
  std::string path = dir.file("missing.o");
  object_file f{};
  // A marker value: when the file cannot be opened at all, the object_file must be left as the
  // caller had it.
  f.segment_count = 77;
  EXPECT_EQ(obj_open(&f, path.c_str()), OBJ_CANNOT_OPEN);
  int system_error = errno;
  EXPECT_EQ(system_error, ENOENT);
  EXPECT_EQ(f.segment_count, 77);  // untouched
  EXPECT_EQ(obj_errno, OBJ_CANNOT_OPEN);
  EXPECT_EQ(perror_output("kelbin", path, system_error),
            "kelbin:" + path + ": could not open file\nkelbin: No such file or directory\n");
  // With an empty prefix the first line keeps its leading colon, while the second has neither
  // prefix nor colon.
  EXPECT_EQ(perror_output("", path, system_error), ":" + path + ": could not open file\nNo such file or directory\n");
}

// Segments get their index from their place in the file, not from their number: number 1 comes
// first here and number 0 second. The last one is empty and has the highest type bit set, so it
// also checks that a zero length and large unsigned values survive.
TEST_F(ObjReader, OpenTablesTheSegmentsInFileOrder) {
  std::string path = object(
      "bss bss_size=4\n"
      "segment type=2 number=1 reserved=0xBEEF\n  \"Hi$\"\n"
      "segment type=1 number=0\n  90 C3\n"
      "segment type=0x8000 number=0xFFFF\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  EXPECT_EQ(f.header_length, 6);
  EXPECT_EQ(f.header_offset, 14);
  EXPECT_EQ(f.header_buffer, nullptr);
  ASSERT_EQ(f.segment_count, 3);
  // 14 bytes up to the header area, 6 for the one bss record (a 2-byte prefix and a 4-byte size)
  // and 10 for the first segment header put the first content at 30. The following ones are at 30
  // + 3 + 10 = 43 and 43 + 2 + 10 = 55.
  const int first_content = 14 + 6 + 10;
  const segment_entry expected[] = {
      {2, 1, 0xBEEF, 3, first_content, nullptr},
      {1, 0, 0, 2, first_content + 3 + 10, nullptr},
      {0x8000, 0xFFFF, 0, 0, first_content + 3 + 10 + 2 + 10, nullptr},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.segments[i].type, expected[i].type);
    EXPECT_EQ(f.segments[i].number, expected[i].number);
    EXPECT_EQ(f.segments[i].reserved, expected[i].reserved);
    EXPECT_EQ(f.segments[i].length, expected[i].length);
    EXPECT_EQ(f.segments[i].offset, expected[i].offset);
  }
  // The terminator takes another 10 bytes, so for this object both sides are 65.
  EXPECT_EQ(f.eof_offset, static_cast<int32_t>(read_file(path).size()));
  EXPECT_STREQ(f.name, path.c_str());
  obj_close(&f);
}

// Offsets in the table are positions in the stream and not relative to the object. An object at 16
// therefore has header_offset 30, and loading works without the caller adding anything.
TEST_F(ObjReader, ObjectAtAStreamPositionReadsLikeOneAtZero) {
  const std::string body = "bss bss_size=4\nsegment type=1 number=0\n  90 C3\nsegment type=2 number=1\n  \"data\"\n";
  for (long at : {0L, 16L, 1000L}) {
    SCOPED_TRACE(at);
    std::string path = object(format("at %ld\n", at) + body, format("at%ld.o", at));
    object_file f{};
    int code = -1;
    // The capture is here to show that a start other than 0 does not by itself cause the
    // end-of-file warning.
    std::string warnings = captured_stderr([&] { code = open_at(&f, path, at); });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(std::ftell(f.stream), at);  // left where the object starts
    EXPECT_EQ(f.header_offset, at + 14);
    EXPECT_EQ(f.eof_offset, static_cast<int32_t>(read_file(path).size()));
    ASSERT_EQ(f.segment_count, 2);
    EXPECT_EQ(f.segments[0].offset, at + 14 + 6 + 10);
    // The sizes match the object: 6 bytes for one bss record and 4 for "data". Loading writes the
    // full length into the buffer, so it must be at least that large.
    uint8_t header[6], data[4];
    ASSERT_EQ(obj_load_segment(&f, -1, header), 0);
    ASSERT_EQ(obj_load_segment(&f, 1, data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), "data");
    obj_close(&f);
    // Decoding works after the close because it reads from `header`, which is still in scope.
    const header_record* r = obj_next_record(&f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(record_text(*r), "bss len=4 bss_size=4");
  }
}

// 64 is the largest number of segments the table takes; the refusal table has the case of 65. The
// last entry must be found and loaded like the others, and index 64 must be refused and not read
// from behind the table.
TEST_F(ObjReader, SixtyFourSegmentsOpen) {
  std::string path = object(segments_text(64));
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  ASSERT_EQ(f.segment_count, 64);
  EXPECT_EQ(f.segments[63].number, 63);
  EXPECT_EQ(obj_find_segment(&f, 63), 63);
  uint8_t last = 0;
  ASSERT_EQ(obj_load_segment(&f, 63, &last), 0);
  EXPECT_EQ(last, 63);
  // The entry remembers the caller's buffer and not a copy, so the buffer has to live as long as
  // `contents` is used.
  EXPECT_EQ(f.segments[63].contents, &last);
  EXPECT_EQ(obj_load_segment(&f, 64, &last), OBJ_NO_SEGMENT);
  obj_close(&f);
}

TEST_F(ObjReader, EndOfFileMismatchOnlyWarns) {
  const std::string body = "export symbol_offset=2 symbol=\"_main\"\nsegment type=1 number=0\n  90 90 C3\n";
  for (long at : {0L, 16L}) {
    // The object is first built without an explicit object_length, just to learn the file's size.
    std::string plain = object(format("at %ld\n", at) + body, "plain.o");
    const long size = static_cast<long>(read_file(plain).size());
    // object_length counts the bytes behind itself, so the 6 bytes of magic and its own 4 are left
    // out. Here the header area is 14 bytes and the object 14 + 14 + 10 + 3 + 10 = 51, which gives
    // 41. With 16 bytes in front the file has 67 bytes and the length is again 41.
    const long object_length = size - at - 10;
    for (long delta : {0L, 1L, -1L, 4L, -4L}) {
      SCOPED_TRACE(format("at %ld, object_length off by %ld", at, delta));
      std::string path = object(format("at %ld\nobject_length %ld\n", at, object_length + delta) + body, "off.o");
      object_file f{};
      int code = -1;
      std::string warning = captured_stderr([&] { code = open_at(&f, path, at); });
      EXPECT_EQ(code, 0);
      // The claimed end moves with the delta while the real one stays: for the 51-byte file and a
      // delta of 1 the warning names 52 and 51. The open still succeeds.
      std::string expected = delta == 0 ? ""
                                        : format("warning: eof_offset [%ld] and actual eof offset [%ld] don't match\n",
                                                 size + delta, size);
      EXPECT_EQ(warning, expected);
      if (code == 0) obj_close(&f);
    }
  }
}

TEST_F(ObjReader, ObjectEndPastTwoGigabytesOnlyWarns) {
  // The actual end is 35: 14 bytes up to the empty header area, 10 of segment header, 1 of content
  // and 10 of terminator.
  std::string path = object("object_length 0x7FFFFFFF\nsegment type=1 number=0\n  90\n");
  object_file f{};
  int code = -1;
  std::string warning = captured_stderr([&] { code = obj_open(&f, path.c_str()); });
  ASSERT_EQ(code, 0);
  // 14 + 0x7FFFFFFF - 4 does not fit the field, which keeps its low 32 bits.
  EXPECT_EQ(warning, "warning: eof_offset [-2147483639] and actual eof offset [35] don't match\n");
  obj_close(&f);
}

// The reader takes the actual end from where the terminator stops and not from the file's size.
// Four more bytes behind it therefore cause neither a warning nor another segment.
TEST_F(ObjReader, BytesBehindTheTerminatorAreNotPartOfTheObject) {
  std::string path = object("segment type=1 number=0\n  90\nappend 01 02 03 04\n");
  object_file f{};
  int code = -1;
  std::string warning = captured_stderr([&] { code = obj_open(&f, path.c_str()); });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(warning, "");
  EXPECT_EQ(f.segment_count, 1);
  obj_close(&f);
}

#ifndef _WIN32
// Bytes of address space in use, from /proc.
long address_space_in_use() {
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // The first number in statm is the total size in pages, hence the multiplication. If it cannot
  // be read the result is 0, and the cap set from it would be far too low.
  return pages * sysconf(_SC_PAGESIZE);
}

// Runs in a child whose address space is capped just above what it uses, so
// that a 1 MiB copy of the name cannot be allocated. Exit 0 when the open
// failed as decided: code 6, stream closed, counter untouched.
[[noreturn]] void open_without_room_for_the_name(const std::string& path) {
  // Built before the cap is set, so that the copy made inside the open is the large allocation
  // that fails, and not this one.
  const std::string long_name(1 << 20, 'n');
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (!stream) _exit(10);
  std::fgetc(stream);  // the stream's own buffer is allocated before the cap
  std::rewind(stream);
  int fd = fileno(stream);
  rlimit cap{};
  // 256 KiB above the present use leaves room for small allocations but not for the 1 MiB name.
  cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(address_space_in_use() + (256 << 10));
  if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(11);
  int counter = 0;
  object_file f{};
  int code = obj_open_stream(&f, stream, &counter, long_name.c_str());
  // Each exit status names the step that went wrong: 10 the fopen, 11 the cap, 12 the error code,
  // 13 the stream or the counter. The child reports this way because GoogleTest assertions made in
  // it would not reach the parent.
  if (code != OBJ_OUT_OF_MEMORY || obj_errno != OBJ_OUT_OF_MEMORY) _exit(12);
  if (counter != 0 || descriptor_is_open(fd)) _exit(13);
  _exit(0);
}

#endif

TEST_F(ObjReader, NoRoomForTheNameCopyFailsTheOpenWithCode6) {
#ifdef KEL_INSTRUMENTED
  GTEST_SKIP() << "the sanitizer allocator cannot run under an address-space cap";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: needs an address-space cap and fork";
#else
  SKIP_UNDER_QEMU_USER("the emulator keeps the address-space cap off the program it runs");
  std::string path = object("segment type=1 number=0\n  90\n");
  // Empties the output buffers before the fork, so the child does not inherit a copy of text the
  // parent has yet to write.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // This call never returns, so the child cannot run on into the rest of the test program.
  if (child == 0) open_without_room_for_the_name(path);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only if the child exited by itself, so a child killed by a signal
  // must fail here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// --- one stream, several objects ------------------------------------------------

TEST_F(ObjReader, SharedStreamIsClosedByTheLastHolder) {
  std::string path = object("segment type=1 number=0\n  90 C3\n");
  FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  int fd = fileno(stream);
  int counter = 0;
  object_file first{}, second{};
  ASSERT_EQ(obj_open_stream(&first, stream, &counter, "first.o"), 0);
  ASSERT_EQ(obj_open_stream(&second, stream, &counter, "second.o"), 0);
  EXPECT_EQ(counter, 2);
  EXPECT_STREQ(second.name, "second.o");

  EXPECT_EQ(obj_close(&first), 0);
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(descriptor_is_open(fd));
  uint8_t code[2] = {};
  EXPECT_EQ(obj_load_segment(&second, 0, code), 0);  // the stream still serves the other holder
  EXPECT_EQ(code[1], 0xC3);

  EXPECT_EQ(obj_close(&second), 0);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(second.stream, nullptr);
  EXPECT_FALSE(descriptor_is_open(fd));
}

// --- loading ---------------------------------------------------------------------

TEST_F(ObjReader, LoadRefusesAnIndexOutsideTheTable) {
  std::string path = object("segment type=1 number=0\n  90\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  uint8_t byte = 0;
  // Valid indexes are -1 for the header area and 0 up to segment_count - 1. With one segment, 1 is
  // the first index behind the table's used part, 64 lies behind its full capacity, and -2 is just
  // below the header area's index.
  for (int index : {1, 64, -2}) {
    SCOPED_TRACE(index);
    // Cleared in each round, so that the check below cannot pass on the code left by the round
    // before.
    obj_errno = OBJ_NO_ERROR;
    EXPECT_EQ(obj_load_segment(&f, index, &byte), OBJ_NO_SEGMENT);
    EXPECT_EQ(obj_errno, OBJ_NO_SEGMENT);
  }
  EXPECT_EQ(perror_output("kelhex", "x.o", 0), "kelhex:x.o: no such segment\n");
  obj_close(&f);
}

TEST_F(ObjReader, ShortReadWhileLoadingIsCode3) {
  std::string path = object("segment type=1 number=0\n  zeros 64\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  // 14 + 10 + 32 = 56 keeps the headers and half of the 64 content bytes, so positioning succeeds
  // and the read comes up short.
  std::filesystem::resize_file(path, 14 + 10 + 32);  // the file shrinks after the open
  uint8_t code[64];
  errno = ENOENT;  // left by some earlier call
  EXPECT_EQ(obj_load_segment(&f, 0, code), OBJ_READ_FAILED);
  int system_error = errno;
  EXPECT_EQ(system_error, 0);
  EXPECT_EQ(obj_errno, OBJ_READ_FAILED);
  // The buffer is entered in the table even though the load failed. A non-null `contents` is
  // therefore no sign that the data is complete; the return value has to be checked.
  EXPECT_EQ(f.segments[0].contents, code);
  EXPECT_EQ(perror_output("kelbin", "p.o", system_error),
            expected_perror("kelbin", "p.o", "error reading file", system_error, true));
  obj_close(&f);
}

TEST_F(ObjReader, FailedPositioningWhileLoadingIsCode4) {
  std::string path = object("segment type=1 number=0\n  90\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  // The stream's descriptor is swapped for a pipe, on which no position can be set.
  SKIP_ON_WINDOWS("swaps the stream's descriptor for a POSIX pipe");
#ifndef _WIN32
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  // After dup2 the stream still uses the same descriptor number, but it now refers to the pipe.
  // The original pipe descriptor is then no longer needed and is closed below.
  dup2(pipe_ends[0], fileno(f.stream));
  close(pipe_ends[0]);
  uint8_t byte = 0;
  EXPECT_EQ(obj_load_segment(&f, 0, &byte), OBJ_OTHER_ERROR);
  EXPECT_EQ(obj_errno, OBJ_OTHER_ERROR);
  EXPECT_EQ(perror_output("kelbin", "p.o", 0), "kelbin:p.o: unknown error\n");
  obj_close(&f);
  close(pipe_ends[1]);
#endif
}

TEST_F(ObjReader, EmptyHeaderAreaLoadsAndDecodesToNothing) {
  std::string path = object("segment type=1 number=0\n  90\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  // An array cannot have zero elements, so one byte stands in for the empty area. The load still
  // needs a real address, because a null header_buffer counts as "header not read".
  uint8_t header[1] = {};
  // A marker that must survive: neither a successful load nor reaching the end may change the last
  // error code.
  obj_errno = OBJ_NO_SEGMENT;
  EXPECT_EQ(obj_load_segment(&f, -1, header), 0);
  obj_close(&f);
  EXPECT_EQ(obj_next_record(&f), nullptr);
  EXPECT_EQ(obj_errno, OBJ_NO_SEGMENT);
}

// --- decoding --------------------------------------------------------------------

TEST_F(ObjReader, DecodingBeforeTheHeaderIsLoadedIsCode5) {
  std::string path = object("bss bss_size=1\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  EXPECT_EQ(obj_next_record(&f), nullptr);
  EXPECT_EQ(obj_errno, OBJ_NO_HEADER);
  // The refused call must not move the position, so that decoding starts at the first record once
  // the header is loaded.
  EXPECT_EQ(f.header_position, 0);
  EXPECT_EQ(perror_output("kelbin", "h.o", 0), "kelbin:h.o: header not read\n");
  uint8_t header[6];
  ASSERT_EQ(obj_load_segment(&f, -1, header), 0);
  obj_close(&f);
  const header_record* r = obj_next_record(&f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(record_text(*r), "bss len=4 bss_size=1");
}

// A header area together with the results expected from decoding it call by call. The number
// behind "@" is the position after the call, counted from the start of the area.
struct decode_case {
  const char* name;
  std::string records;
  std::vector<std::string> steps;  // the first calls of obj_next_record, in order
};
void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

// These lengths lie on both sides of the text limits, 64 bytes for symbols and 128 for strings,
// with the NUL counted. 63 characters and their NUL just fit, while with 64 the NUL is left
// unread. The constants must stay above decode_cases, which is built from them during start-up in
// order of definition.
const std::string symbol63 = repeat('s', 63);
const std::string symbol64 = repeat('t', 64);
const std::string string127 = repeat('l', 127);
const std::string string128 = repeat('m', 128);

// A wrong record_length or unknown type moves the position just 2 bytes, past the prefix, so the
// content is then read as a prefix. A record cut off by the area's end moves it to that end: 6 for
// the bss, 2 for the prefix and 3 of content give 11. Over-long symbols stop after 64 bytes: 2 + 3
// + 64 = 69 for the numbered symbol, and the next call takes "B", which is 66, as its type. For an
// export, record_length is reported but not used to step on.
const decode_case decode_cases[] = {
    {"every record type",
     "relocation patch_segment=0x41 patch_offset=-1 patch_width=4 target_segment=0xFFFF\n"
     "segment_relocation patch_segment=1 patch_offset=0x12345678 patch_width=2 target_segment=2\n"
     "numbered_symbol attributes=7 number=0x1234 symbol=\"num\"\n"
     "numbered_symbol_alt attributes=1 number=2 symbol=\"alt\"\n"
     "export attributes=3 symbol_segment=1 symbol_offset=0x10 symbol=\"_main\"\n"
     "long_name string=\"a long name\"\n"
     "long_name_alt string=\"other\"\n"
     "bss bss_size=0x7FFFFFFF\n"
     "valued_symbol number=1 value=-2 second_number=3 symbol=\"x\"\n",
     {"relocation len=8 patch_segment=65 patch_offset=-1 patch_width=4 target_segment=65535 @10",
      "segment_relocation len=8 patch_segment=1 patch_offset=305419896 patch_width=2 target_segment=2 @20",
      "numbered_symbol len=7 attributes=7 number=4660 symbol='num' @29",
      "numbered_symbol_alt len=7 attributes=1 number=2 symbol='alt' @38",
      "export len=12 attributes=3 symbol_segment=1 symbol_offset=16 symbol='_main' @52",
      "long_name len=12 string='a long name' @66", "long_name_alt len=6 string='other' @74",
      "bss len=4 bss_size=2147483647 @80", "valued_symbol len=10 number=1 value=-2 second_number=3 symbol='x' @92",
      "end @92", "end @92"}},
    {"relocation with record_length 9 leaves the position behind the prefix",
     "relocation record_length=9 patch_segment=0 patch_offset=4 patch_width=2 target_segment=1\n",
     {"refused 9 @2", "refused 8 type=0 @4"}},
    {"segment relocation with record_length 7",
     "segment_relocation record_length=7 patch_segment=11 patch_offset=0 patch_width=2 target_segment=1\n",
     {"refused 9 @2", "refused 8 type=11 @4"}},
    {"bss with record_length 8", "bss record_length=8 bss_size=5\nbss bss_size=6\n", {"refused 9 @2"}},
    {"export with a wrong record_length is decoded",
     "export record_length=99 symbol_offset=4 symbol=\"e\"\nexport record_length=0 symbol=\"f\"\nbss bss_size=1\n",
     {"export len=99 attributes=0 symbol_segment=0 symbol_offset=4 symbol='e' @10",
      "export len=0 attributes=0 symbol_segment=0 symbol_offset=0 symbol='f' @20", "bss len=4 bss_size=1 @26",
      "end @26"}},
    {"unknown types are refused behind their prefix",
     "raw type=9 record_length=0\nraw type=0 record_length=0\nraw type=11 record_length=0\n"
     "raw type=255 record_length=0\nbss bss_size=2\n",
     {"refused 8 type=9 @2", "refused 8 type=0 @4", "refused 8 type=11 @6", "refused 8 type=255 @8",
      "bss len=4 bss_size=2 @14", "end @14"}},
    {"symbol of 63 characters is whole",
     "export symbol=\"" + symbol63 + "\"\nbss bss_size=3\n",
     {"export len=70 attributes=0 symbol_segment=0 symbol_offset=0 symbol='" + symbol63 + "' @72",
      "bss len=4 bss_size=3 @78", "end @78"}},
    {"symbol of 64 characters leaves its NUL as a record of type 0",
     "export symbol=\"" + symbol64 + "\"\nbss bss_size=3\n",
     {"export len=71 attributes=0 symbol_segment=0 symbol_offset=0 symbol='" + symbol64 + "' @72",
      "refused 8 type=0 @74"}},
    {"symbol of 64 characters ending the area leaves its NUL as a lone type 0",
     "export symbol=\"" + symbol64 + "\"\n",
     {"export len=71 attributes=0 symbol_segment=0 symbol_offset=0 symbol='" + symbol64 + "' @72",
      "refused 8 type=0 @73", "end @73"}},
    {"symbol of 70 characters: the next call starts on the 65th",
     "numbered_symbol number=9 symbol=\"" + symbol64 + "BCDEFG\"\n",
     {"numbered_symbol len=74 attributes=0 number=9 symbol='" + symbol64 + "' @69", "refused 8 type=66 @71"}},
    {"string of 127 characters is whole",
     "long_name_alt string=\"" + string127 + "\"\nbss bss_size=4\n",
     {"long_name_alt len=128 string='" + string127 + "' @130", "bss len=4 bss_size=4 @136"}},
    {"string of 128 characters is cut",
     "long_name string=\"" + string128 + "\"\n",
     {"long_name len=129 string='" + string128 + "' @130", "refused 8 type=0 @131", "end @131"}},
    {"relocation cut off by the end of the area",
     "bss bss_size=7\nraw type=1 record_length=8 content=00 10 00\n",
     {"bss len=4 bss_size=7 @6", "refused 9 @11", "end @11", "end @11"}},
    {"bss cut off inside its size", "raw type=5 record_length=4 content=01 02\n", {"refused 9 @4", "end @4"}},
    {"text without its NUL at the end of the area",
     "raw type=3 record_length=9 content=00 00 10 00 00 00 \"abc\"\n",
     {"refused 9 @11", "end @11"}},
    {"text of the full limit ending the area without its NUL",
     "raw type=2 record_length=67 content=00 01 00 \"" + symbol64 + "\"\n",
     {"refused 9 @69", "end @69"}},
    {"lone byte behind the last record",
     "raw type=4 record_length=3 content=41 00 07\n",
     {"long_name len=3 string='A' @4", "refused 9 @5", "end @5"}},
    {"valued symbol cut inside its numbers",
     "raw type=10 record_length=8 content=01 00 02 00 00\n",
     {"refused 9 @7", "end @7"}},
};

class ObjDecode : public ObjReader, public ::testing::WithParamInterface<decode_case> {};

TEST_P(ObjDecode, Steps) {
  const decode_case& c = GetParam();
  object_file f{};
  std::vector<uint8_t> header;
  open_with_header(&f, &header, c.records);
  // Comparing whole lists shows the full sequence on a failure, which matters because one wrong
  // position changes the steps after it.
  EXPECT_EQ(decode_steps(&f, c.steps.size()), c.steps);
  EXPECT_LE(f.header_position, f.header_length);
}

INSTANTIATE_TEST_SUITE_P(Records, ObjDecode, ::testing::ValuesIn(decode_cases),
                         [](const auto& info) { return case_name(info.param.name); });

// What obj_decode_record makes of one window, as text: the record and the
// bytes it took, "refused N", "end" or "too short".
std::string window_step(const uint8_t* bytes, size_t size, bool area_ends) {
  // Cleared so that the number printed for a refusal comes from this call.
  obj_errno = OBJ_NO_ERROR;
  const header_record* r = nullptr;
  size_t taken = 0;
  switch (obj_decode_record(bytes, size, area_ends, &r, &taken)) {
    case OBJ_WINDOW_RECORD: return record_text(*r) + " +" + std::to_string(taken);
    case OBJ_WINDOW_END: return "end";
    case OBJ_WINDOW_UNDECODABLE: return format("refused %d", obj_errno);
    case OBJ_WINDOW_TOO_SHORT: return "too short";
  }
  // Reached only if the function returns a value other than the four above, in which case the text
  // matches no expected result.
  return "?";
}

// The same area through windows of every size from each record's start: a
// window that reaches the area's end, or holds OBJ_RECORD_LOOKAHEAD bytes,
// decodes as obj_next_record does; a shorter one decodes the same or asks
// for more.
TEST_P(ObjDecode, WindowsDecodeAsTheWholeArea) {
  const decode_case& c = GetParam();
  object_file f{};
  std::vector<uint8_t> header;
  open_with_header(&f, &header, c.records);
  for (size_t step = 0; step < c.steps.size(); ++step) {
    // Each round starts where obj_next_record left the position, so windows are also tried from
    // the odd places that follow a refusal.
    auto at = static_cast<size_t>(f.header_position);
    size_t rest = static_cast<size_t>(f.header_length) - at;
    obj_errno = OBJ_NO_ERROR;
    const header_record* r = obj_next_record(&f);
    // Turned into text right away, because the windows below decode too and may overwrite the
    // record `r` points to. After this point `r` is only tested for null.
    std::string whole = r ? record_text(*r) + format(" +%d", f.header_position - static_cast<int32_t>(at))
                        : obj_errno != OBJ_NO_ERROR ? format("refused %d", obj_errno)
                                                    : "end";
    for (size_t size = 0; size <= rest; ++size) {
      SCOPED_TRACE("record at " + std::to_string(at) + ", window of " + std::to_string(size) + " bytes");
      // The area is said to end only for the window that holds the whole rest. A shorter one has
      // to answer "too short" where the missing bytes would matter, and not refuse the record as
      // cut off.
      std::string window = window_step(header.data() + at, size, size == rest);
      // Asking for more is allowed only while there is more to give and the window is below
      // OBJ_RECORD_LOOKAHEAD. Otherwise "too short" goes into the comparison and fails it.
      bool may_ask_for_more = size < rest && size < OBJ_RECORD_LOOKAHEAD;
      if (!may_ask_for_more || window != "too short") {
        EXPECT_EQ(window, whole);
      }
    }
    // By now obj_errno comes from the last window, the one that covered the whole rest, and not
    // from obj_next_record. As that window must give the same result, 0 together with a null `r`
    // still means the end.
    if (!r && obj_errno == OBJ_NO_ERROR) break;
  }
}

// Each decoded record encodes back to the bytes it was decoded from.
TEST_F(ObjReader, EveryRecordEncodesToTheBytesItWasDecodedFrom) {
  object_file f{};
  std::vector<uint8_t> header;
  // The first decode case has one record of each type, so every kind is encoded here. Putting
  // another case in front of it would weaken this test.
  open_with_header(&f, &header, decode_cases[0].records);
  for (;;) {
    auto at = static_cast<size_t>(f.header_position);
    const header_record* r = obj_next_record(&f);
    if (!r) break;
    const obj_record_kind* kind = obj_record_kind_of(r->type);
    std::string_view text = obj_record_text(r, kind);
    // The size depends on the kind and on the length of the text, so it is worked out per record.
    // The encoder must then report that it wrote exactly this many bytes.
    std::vector<uint8_t> bytes(obj_record_size(kind, text.size()));
    ASSERT_LE(bytes.size(), OBJ_RECORD_MAX_SIZE);
    EXPECT_EQ(obj_record_encode(r, kind, text, bytes.data()), bytes.size());
    // The bytes between the position before the call and the one after it are those the record was
    // decoded from.
    std::vector<uint8_t> decoded(header.begin() + static_cast<ptrdiff_t>(at), header.begin() + f.header_position);
    EXPECT_EQ(bytes, decoded) << record_text(*r);
  }
  // The loop stops on any null; having reached the end of the area shows that the records were all
  // decoded.
  EXPECT_EQ(f.header_position, f.header_length);
}

TEST_F(ObjReader, RefusalsReportTheirMessages) {
  struct {
    std::string records;
    const char* message;
  } const cases[] = {
      {"raw type=9 record_length=0\n", "unknown extended header record"},
      {"relocation record_length=9\n", "header record of known type but unknown length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    object_file f{};
    std::vector<uint8_t> header;
    open_with_header(&f, &header, c.records);
    EXPECT_EQ(obj_next_record(&f), nullptr);
    EXPECT_EQ(perror_output("kelhex", "r.o", 0), std::string("kelhex:r.o: ") + c.message + "\n");
  }
}

TEST_F(ObjReader, EndKeepsTheLastCodeAndRewindGivesTheSameRecords) {
  object_file f{};
  std::string path = dir.file("all.o");
  make_object_from_fixture("reader_all_records.kmo", path);
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  std::vector<uint8_t> header(static_cast<size_t>(f.header_length));
  ASSERT_EQ(obj_load_segment(&f, -1, header.data()), 0);
  uint8_t unused = 0;
  // Fails on purpose, with the first index behind the table, to leave a known code in obj_errno.
  // Reaching the end of the records must not clear it, so callers have to reset obj_errno
  // themselves before using it to detect a refusal.
  ASSERT_EQ(obj_load_segment(&f, f.segment_count, &unused), OBJ_NO_SEGMENT);
  obj_close(&f);  // decoding needs only the caller's buffer

  std::vector<std::string> first = decode_to_end(&f);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(obj_errno, OBJ_NO_SEGMENT);
  EXPECT_EQ(obj_next_record(&f), nullptr);
  EXPECT_EQ(obj_errno, OBJ_NO_SEGMENT);

  // Only the position goes back; the buffer loaded before is decoded again without the file.
  obj_rewind_header(&f);
  EXPECT_EQ(f.header_position, 0);
  EXPECT_EQ(decode_to_end(&f), first);
}

TEST_F(ObjReader, EachRefusalGoesOnBehindTheRefusedPrefix) {
  std::string path = dir.file("bad.o");
  make_object_from_fixture("reader_bad_records.kmo", path);
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  std::vector<uint8_t> header(static_cast<size_t>(f.header_length));
  ASSERT_EQ(obj_load_segment(&f, -1, header.data()), 0);
  obj_close(&f);
  // The refused records' contents are read two bytes at a time as new prefixes, until the position
  // happens to fall on a valid record again at 20. The export there takes 2 + 6 + 2 = 10 bytes
  // whatever its length of 99 says, and the last record has just 5 bytes left.
  const std::vector<std::string> steps = {
      "refused 8 type=9 @2",  // then its content 01 02 is read as a prefix
      "refused 9 @4",
      "refused 9 @6",  // the relocation of record_length 9
      "refused 8 type=0 @8",
      "refused 8 type=0 @10",
      "refused 8 type=0 @12",
      "refused 9 @14",
      "refused 9 @16",  // the bss of record_length 8
      "refused 9 @18",
      "refused 8 type=0 @20",
      "export len=99 attributes=0 symbol_segment=0 symbol_offset=4 symbol='e' @30",
      "refused 9 @35",  // the relocation cut off by the end of the area
      "end @35",
  };
  EXPECT_EQ(decode_steps(&f, steps.size()), steps);
}

TEST_F(ObjReader, ObjectBehindLeadingBytesWarnsAboutItsLength) {
  std::string path = dir.file("at.o");
  make_object_from_fixture("reader_at_offset.kmo", path);
  object_file f{};
  int code = -1;
  std::string warning = captured_stderr([&] { code = open_at(&f, path, 16); });
  ASSERT_EQ(code, 0);
  // The claimed end is the start, plus 10, plus object_length: 16 + 10 + 33 = 59. The object
  // really ends at 58, so its length is one too high, yet its segment still loads.
  EXPECT_EQ(warning, "warning: eof_offset [59] and actual eof offset [58] don't match\n");
  uint8_t contents[2] = {};
  ASSERT_EQ(obj_load_segment(&f, 0, contents), 0);
  EXPECT_EQ(contents[1], 0xC3);
  obj_close(&f);
}

TEST_F(ObjReader, LoadingTheHeaderAgainStartsDecodingAfresh) {
  std::string path = object("bss bss_size=1\nbss bss_size=2\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  // Two bss records of 6 bytes each.
  uint8_t header[12];
  ASSERT_EQ(obj_load_segment(&f, -1, header), 0);
  ASSERT_NE(obj_next_record(&f), nullptr);
  // Loading the header area sets the position back to 0. Without that the next call would return
  // the second record, whose size is 2.
  ASSERT_EQ(obj_load_segment(&f, -1, header), 0);
  const header_record* r = obj_next_record(&f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->bss_size, 1);
  obj_close(&f);
}

// The returned pointer leads to a single record that the next call overwrites, even a call for
// another object. A caller that wants to keep a record must copy it first.
TEST_F(ObjReader, OneRecordIsSharedByAllObjectsAndRefusalsOverwriteItsPrefix) {
  object_file a{}, b{};
  std::vector<uint8_t> header_a, header_b;
  open_with_header(&a, &header_a, "bss bss_size=1\nraw type=9 record_length=3\n");
  open_with_header(&b, &header_b, "export symbol=\"b\"\n");
  const header_record* from_a = obj_next_record(&a);
  const header_record* from_b = obj_next_record(&b);
  ASSERT_NE(from_a, nullptr);
  EXPECT_EQ(from_a, from_b);
  EXPECT_EQ(from_a->type, OBJ_REC_EXPORT);
  EXPECT_EQ(obj_next_record(&a), nullptr);
  // Even a refused call writes to the shared record: its type and record_length now come from the
  // refused prefix, although the pointer was obtained from an earlier, successful call.
  EXPECT_EQ(from_a->type, 9);
  EXPECT_EQ(from_a->record_length, 3);
}

// --- lookups and texts -----------------------------------------------------------

TEST_F(ObjReader, FindSegmentTakesTheFirstMatchOfAFullInt) {
  std::string path = object(
      "segment type=1 number=5\n  90\nsegment type=2 number=0\n  01\nsegment type=3 number=5\n  02\n"
      "segment type=3 number=0xFFFF\n");
  object_file f{};
  ASSERT_EQ(obj_open(&f, path.c_str()), 0);
  // Number 5 occurs at indexes 0 and 2, and the first one wins. The last values guard against
  // comparing in 16 bits, where 65536 would match 0, 65536 + 5 would match 5, and -1 would match
  // 0xFFFF.
  const struct {
    int number;
    int index;
  } cases[] = {{5, 0}, {0, 1}, {0xFFFF, 3}, {7, -1}, {65536, -1}, {65536 + 5, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(obj_find_segment(&f, c.number), c.index) << c.number;
  obj_close(&f);
}

TEST(ObjSegmentTypeName, NamesAndRanges) {
  // Types 0 to 7 have names of their own; for the reserved ranges both the first and the last
  // value are checked, such as 8 and 31 or 32 and 4095, so a limit that is off by one shows up.
  const struct {
    uint16_t type;
    const char* name;
  } cases[] = {
      {0, "NULL"},
      {1, "text"},
      {2, "data"},
      {3, "object comment"},
      {4, "linked comment"},
      {5, "loader comment"},
      {6, "symbolic debug"},
      {7, "line number debug"},
      {8, "reserved"},
      {31, "reserved"},
      {32, "reserved - Moscow"},
      {4095, "reserved - Moscow"},
      {4096, "reserved - system dependant"},
      {32767, "reserved - system dependant"},
      {32768, "reserved - other"},
      {65534, "reserved - other"},
      {65535, "invalid type code"},
  };
  for (const auto& c : cases) EXPECT_STREQ(obj_segment_type_name(c.type), c.name) << c.type;
}

TEST(ObjPerror, EveryCodeHasItsMessage) {
  // The index is the code itself, so the order must follow the numbering of the codes and a new
  // one also needs the loop limit below raised.
  const char* const messages[] = {
      "no error occurred",
      "could not open file",
      "invalid file format",
      "error reading file",
      "unknown error",
      "header not read",
      "out of memory",
      "KELMO v1 not supported",
      "unknown extended header record",
      "header record of known type but unknown length",
      "no such segment",
  };
  // obj_errno is shared by the whole program, so its value is put back after the loop.
  const int saved = obj_errno;
  for (int code = 0; code <= 10; ++code) {
    SCOPED_TRACE(code);
    obj_errno = code;
    // Only codes 1 and 3 come with a system reason. EACCES is set for the other codes as well, to
    // show that they ignore it.
    bool system_line = code == OBJ_CANNOT_OPEN || code == OBJ_READ_FAILED;
    EXPECT_EQ(perror_output("kelbin", "f.o", EACCES),
              expected_perror("kelbin", "f.o", messages[code], EACCES, system_line));
  }
  obj_errno = saved;
}

// A value read from the file as it lies there, its bytes little-endian,
// becomes the number those bytes mean, whatever the host's byte order.
TEST(ObjByteOrder, FileBytesBecomeTheirValue) {
  struct order_case {
    uint8_t bytes[4];
    uint32_t value32;
    uint16_t value16;  // of the first two bytes
  };
  // Read lowest byte first, 04 03 02 01 is 0x01020304, and its first two bytes alone are 0x0304.
  // The other rows have high bits set, to show that the values stay unsigned.
  const order_case cases[] = {
      {{0x04, 0x03, 0x02, 0x01}, 0x01020304u, 0x0304u},
      {{0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFEu, 0xFFFEu},
      {{0x02, 0x01, 0x00, 0x80}, 0x80000102u, 0x0102u},
  };
  for (const order_case& c : cases) {
    uint32_t as_read32;
    uint16_t as_read16;
    // Copying keeps the bytes in file order, as a read into a field would, and avoids the
    // alignment and aliasing trouble of a pointer cast. The conversion then has to swap on a
    // big-endian host and change nothing on a little-endian one.
    std::memcpy(&as_read32, c.bytes, sizeof as_read32);
    std::memcpy(&as_read16, c.bytes, sizeof as_read16);
    EXPECT_EQ(obj_le32_to_host(as_read32), c.value32);
    EXPECT_EQ(obj_le16_to_host(as_read16), c.value16);
  }
}

}  // namespace
