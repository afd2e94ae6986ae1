// File names and outputs as Windows has them, through the real programs:
// names in Chinese and German, a path longer than 260 characters, the null
// device, a folder given as output, an output held open by another program.
// This test program carries the programs' manifest (UTF-8 as its code page),
// so that it writes and passes the names as the programs receive them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "convert_support.h"
#include "harness.h"

namespace {

// hello from examples, as kelmk makes it, converted under the name ref.o:
// the bytes every other name must give as well.
struct reference {
  std::string object, flat, hex;
};

reference make_reference(const temp_dir& dir) {
  make_object(read_file(std::string(EXAMPLE_DIR) + "/hello.kmo"), dir.file("ref.o"));
  run_program(KELBIN_PATH, {"ref.o", "ref.bin"}, {.working_directory = dir.path()});
  run_program(KELHEX_PATH, {"ref.o", "ref.hex"}, {.working_directory = dir.path()});
  return {read_file(dir.file("ref.o")), read_file(dir.file("ref.bin")), read_file(dir.file("ref.hex"))};
}

#ifdef _WIN32
// Names of the programs' temporaries in a folder and below, listed in the
// "\\?\" form, since the C library's own listing stops at MAX_PATH.
void find_temporaries(const std::wstring& folder, std::vector<std::wstring>* found) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (name.rfind(L".kelmo-", 0) == 0) found->push_back(name);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) find_temporaries(folder + L"\\" + name, found);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

std::vector<std::wstring> leftover_temporaries(const temp_dir& dir) {
  wchar_t full[MAX_PATH];
  GetFullPathNameW(std::filesystem::path(dir.path()).wstring().c_str(), MAX_PATH, full, nullptr);
  std::vector<std::wstring> found;
  find_temporaries(std::wstring(L"\\\\?\\") + full, &found);
  return found;
}
#else
std::vector<std::wstring> leftover_temporaries(const temp_dir&) { return {}; }
#endif

// kelbin's report for hello: code at 0, its 16 bytes of data at 0x10.
std::string kelbin_report(const std::string& input) { return report_lines(input, 0, 16, 0, 0x10, 0x20); }

struct named_files {
  const char* description;
  const char* object;
  const char* flat;
  const char* hex;
  const char* missing;
};

// Every program takes and writes names beyond the ANSI code page, and names
// them so in its messages.
TEST(WindowsFiles, ProgramsTakeNamesInAnyScript) {
  SKIP_OFF_WINDOWS("the programs' code page and wide-character names");
  const std::vector<named_files> cases = {
      {"说明.kmo", "测试.o", "输出.bin", "输出.hex", "缺少.o"},
      {"Größe.kmo", "Grüße.o", "Äpfel-öl.bin", "Straße.hex", "Übermaß.o"},
  };
  temp_dir dir;
  reference ref = make_reference(dir);
  run_options here{.working_directory = dir.path()};
  for (const named_files& c : cases) {
    SCOPED_TRACE(c.object);
    write_file(dir.file(c.description), read_file(std::string(EXAMPLE_DIR) + "/hello.kmo"));
    run_result made = run_program(KELMK_PATH, {c.description, c.object}, here);
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(read_file(dir.file(c.object)), ref.object);

    run_result flat = run_program(KELBIN_PATH, {c.object, c.flat}, here);
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out, kelbin_report(c.object));
    EXPECT_EQ(flat.err, "");
    EXPECT_EQ(read_file(dir.file(c.flat)), ref.flat);

    run_result hex = run_program(KELHEX_PATH, {c.object, c.hex}, here);
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(hex.err, "");
    EXPECT_EQ(read_file(dir.file(c.hex)), ref.hex);

    run_result dump = run_program(KELDUMP_PATH, {"-o", "0", "-p", "16", c.object}, here);
    run_result ref_dump = run_program(KELDUMP_PATH, {"-o", "0", "-p", "16", "ref.o"}, here);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.err, "");
    std::string expected_dump = ref_dump.out;
    for (size_t at; (at = expected_dump.find("ref.o")) != std::string::npos;) expected_dump.replace(at, 5, c.object);
    EXPECT_EQ(dump.out, expected_dump);

    run_result missing = run_program(KELBIN_PATH, {c.missing, "out.bin"}, here);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              std::string("kelbin:") + c.missing + ": could not open file\nkelbin: No such file or directory\n");
  }
  EXPECT_TRUE(leftover_temporaries(dir).empty());
}

struct output_case {
  const char* what;
  std::string output;  // as given to kelbin, relative to the folder
  int status;
  std::string err;
  std::string written;  // where the image must be found (empty: nowhere)
};

// Outputs that are no plain file name: each is written or refused with its
// true reason, and no temporary stays behind.
TEST(WindowsFiles, OutputsOfEveryKind) {
  SKIP_OFF_WINDOWS("the null device, backslash folders and the MAX_PATH limit");
  temp_dir dir;
  reference ref = make_reference(dir);
  std::filesystem::create_directory(dir.file("sub"));
  // A char8_t text: the library reads it as UTF-8 whatever the code page.
  const std::filesystem::path german_folder = std::filesystem::path(dir.path()) / u8"Größe";
  std::filesystem::create_directory(german_folder);
  write_file(dir.file("regf"), "OLD");
  // Three folders of 100 characters each: the output's path passes 260.
  const std::string level(100, 'd');
  const std::string deep = level + "\\" + level + "\\" + level;
  std::filesystem::create_directories(dir.path() + "\\" + deep);
  const std::vector<output_case> cases = {
      {"the null device is written as a device", "NUL", 0, "", ""},
      {"a folder with a separator", "sub\\", 1, "kelbin: could not open output file sub\\\nkelbin: Is a directory\n",
       ""},
      {"a folder in German", "Größe", 1, "kelbin: could not open output file Größe\nkelbin: Is a directory\n", ""},
      {"a file with a separator", "regf\\", 1, "kelbin: could not open output file regf\\\nkelbin: Not a directory\n",
       ""},
      {"nothing with a separator", "nodir\\", 1,
       "kelbin: could not open output file nodir\\\nkelbin: No such file or directory\n", ""},
      {"a path longer than MAX_PATH", deep + "\\out.bin", 0, "", deep + "\\out.bin"},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_result r = run_program(KELBIN_PATH, {"ref.o", c.output}, {.working_directory = dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kelbin_report("ref.o"));
    EXPECT_EQ(r.err, c.err);
    if (!c.written.empty()) {
      EXPECT_EQ(read_file(dir.path() + "\\" + c.written), ref.flat);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("sub")));
  EXPECT_TRUE(std::filesystem::is_empty(german_folder));
  EXPECT_EQ(read_file(dir.file("regf")), "OLD");
  EXPECT_TRUE(leftover_temporaries(dir).empty());
  // A short name for the first level brings the rest below MAX_PATH, where
  // the folder's removal can reach it.
  std::filesystem::rename(dir.path() + "\\" + level, dir.file("d"));
}

// An output that another program holds open, sharing it for reading and
// writing but not for deletion, cannot be replaced by the temporary; it is
// written, so the temporary's bytes are copied into it in place.
TEST(WindowsFiles, OutputHeldOpenIsWrittenInPlace) {
  SKIP_OFF_WINDOWS("share modes that refuse a rename but allow writing");
#ifdef _WIN32
  temp_dir dir;
  reference ref = make_reference(dir);
  write_file(dir.file("held.bin"), std::string(200, 'x'));
  HANDLE held = CreateFileA(dir.file("held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  run_result r = run_program(KELBIN_PATH, {"ref.o", "held.bin"}, {.working_directory = dir.path()});
  CloseHandle(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kelbin_report("ref.o"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("held.bin")), ref.flat);
  EXPECT_TRUE(leftover_temporaries(dir).empty());
#endif
}

}  // namespace
