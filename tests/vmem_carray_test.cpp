// kelvmem and kelcarray as users run them: memory files read back by
// iverilog's $readmemh into memories of every word width in both byte
// orders, C arrays compiled by gcc and g++ with every warning an error and
// linked into a program that writes them out, both against kelbin's image
// of the same options; their refusals, exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "convert_support.h"
#include "harness.h"

namespace {

// Splits at any white space, so line lengths and CR LF ends vanish and only the sequence counts.
// In a memory file an address such as @00000080 counts as a word too, which the size checks below
// add in.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The application: 16 bytes of code and 16 of data, no gap between them.
struct image_fixture {
  // Declared before anything is written, since the constructor puts its files here. The tools run
  // inside this directory and get bare names, while the tests' own reads and writes go through
  // file().
  temp_dir dir;
  image_fixture() {
    make_object(describe(MAIN_AT_0, pattern_bytes(16, 31), pattern_bytes(16, 32)), dir.file("app.o"));
    write_file(dir.file("blob.bin"), pattern_bytes(16, 33));
  }
  std::string file(const std::string& name) const { return dir.file(name); }
};

// The words of `image` (from address `first`) that a memory of `depth` words
// of `width` bytes from word 0 at `base` holds, as $display's %h prints them.
std::string expected_words(const std::string& image, uint64_t first, uint64_t base, unsigned width, bool big,
                           uint64_t depth) {
  std::string out;
  // Walks the memory, not the image, so exactly depth lines come out however little of the memory
  // the image covers.
  for (uint64_t w = 0; w < depth; ++w) {
    std::string word(2 * width, '0');
    for (unsigned i = 0; i < width; ++i) {
      // The address of byte i of word w. With base 0x80000000 and width 4, byte 1 of word 3 lies
      // at 0x8000000D.
      const uint64_t at = base + w * width + i;
      const auto byte =
          at >= first && at - first < image.size() ? static_cast<uint8_t>(image[static_cast<size_t>(at - first)]) : 0;
      // The bytes 01 02 03 04 at rising addresses become 01020304 in big order and 04030201 in
      // little order. For width 1 the place is 0 either way, so the order makes no difference.
      const unsigned place = big ? i : width - 1 - i;  // the byte's place from the most significant
      word[2 * place] = "0123456789abcdef"[byte >> 4];
      word[2 * place + 1] = "0123456789abcdef"[byte & 0xF];
    }
    out += word + "\n";
  }
  return out;
}

// A test bench that reads the memory file into zeros and prints every word.
std::string test_bench(unsigned width, uint64_t depth) {
  // For width 4 and depth 8 this declares reg [31:0] mem [0:7]. Depth must be at least 1, since
  // depth - 1 is unsigned and would wrap. The memory is zeroed first because a reg starts as x,
  // and a word the file leaves out would otherwise print as x digits where expected_words has
  // zeros. The file name is relative, so vvp has to run in the directory that holds out.mem.
  std::ostringstream v;
  v << "module bench;\n  reg [" << width * 8 - 1 << ":0] mem [0:" << depth - 1 << "];\n  integer i;\n"
    << "  initial begin\n    for (i = 0; i < " << depth << "; i = i + 1) mem[i] = 0;\n"
    << "    $readmemh(\"out.mem\", mem);\n    for (i = 0; i < " << depth << "; i = i + 1) $display(\"%h\", mem[i]);\n"
    << "    $finish;\n  end\nendmodule\n";
  return v.str();
}

bool tools_installed(const std::vector<const char*>& paths) {
  for (const char* path : paths) {
    if (!file_exists(path)) return false;
  }
  return true;
}

// Every width in both orders, with a base, a hole between the application
// and a blob, merged inputs and lines of another length.
TEST(Kelvmem, ReadmemhReadsKelbinsWords) {
  // The paths of the simulator are absolute Linux ones. Where it isn't installed the test counts
  // as skipped, not failed.
  SKIP_ON_WINDOWS("iverilog is a Linux program here");
  if (!tools_installed({"/usr/bin/iverilog", "/usr/bin/vvp"})) GTEST_SKIP() << "iverilog is not installed";
  struct layout_case {
    std::vector<std::string> options;
    // The end is exclusive. Each distance from base to end is a multiple of 16, so the depth comes
    // out whole for every width tested: the last layout gives 0x250 / 16 = 37 words.
    uint64_t first, base, end;  // the image's first address, word 0's address, the image's end
  };
  const layout_case layouts[] = {
      {{}, 0, 0, 0x20},
      {{"-o", "0x80000000", "--base", "0x80000000"}, 0x80000000, 0x80000000, 0x80000020},
      {{"-o", "0x80000010", "--base", "0x80000000", "--add-binary", "blob.bin@0x80000060"},
       0x80000010,
       0x80000000,
       0x80000070},
      {{"-o", "0x100", "--add-hex", "blob.hex", "--words-per-line", "3"}, 0x100, 0, 0x250},
  };
  image_fixture f;
  // The fourth layout merges this file: the same 32 bytes of code and data again, at 0x230 to
  // 0x24F, which is where that layout's end of 0x250 comes from.
  ASSERT_EQ(run_in(f.dir, KELHEX_PATH, {"-q", "--linear", "-o", "0x230", "app.o", "blob.hex"}).status, 0);
  for (const layout_case& l : layouts) {
    std::vector<std::string> bin_options = {"-q"};
    for (size_t i = 0; i < l.options.size(); ++i) {
      // These two options shape the memory file and not the image, so kelbin is run without them.
      // The increment here passes over the option's value and the loop's own passes to the next
      // option: -o 0x80000000 --base 0x80000000 leaves -o 0x80000000.
      if (l.options[i] == "--base" || l.options[i] == "--words-per-line") {
        ++i;
      } else {
        bin_options.push_back(l.options[i]);
      }
    }
    run_result bin = run_in(f.dir, KELBIN_PATH, with_files(bin_options, "app.o", "out.bin"));
    ASSERT_EQ(bin.status, 0) << bin.err;
    // One image serves all widths and orders of a layout, as neither changes which byte lies at
    // which address. The filler kelbin puts into a hole has to be zero here, because words missing
    // from the memory file keep the bench's zeros.
    const std::string image = read_file(f.file("out.bin"));
    for (unsigned width : {1u, 2u, 4u, 8u, 16u}) {
      for (bool big : {false, true}) {
        SCOPED_TRACE(testing::PrintToString(l.options) + " width " + std::to_string(width) +
                     (big ? " big" : " little"));
        std::vector<std::string> options = {"-q", "--word-width", std::to_string(width)};
        // A width of 1 goes without --word-endian, which kelvmem refuses there, so both rounds of
        // that width run the same command.
        if (width > 1) options.insert(options.end(), {"--word-endian", big ? "big" : "little"});
        options.insert(options.end(), l.options.begin(), l.options.end());
        run_result vmem = run_in(f.dir, KELVMEM_PATH, with_files(options, "app.o", "out.mem"));
        // The output names are used again in every round. The fatal assertions end the test at a
        // failed step, so a file left by an earlier round is never taken for this one's.
        ASSERT_EQ(vmem.status, 0) << vmem.err;
        // Counted from the base and not from the image's first address, so the words before the
        // image are printed and checked as zeros too.
        const uint64_t depth = (l.end - l.base) / width;
        write_file(f.file("bench.v"), test_bench(width, depth));
        run_result compiled = run_in(f.dir, "/usr/bin/iverilog", {"-o", "bench.vvp", "bench.v"});
        ASSERT_EQ(compiled.status, 0) << compiled.err;
        run_result shown = run_in(f.dir, "/usr/bin/vvp", {"-n", "bench.vvp"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        // vvp ends with a line of its own where $finish stops it.
        std::string words = shown.out.substr(0, shown.out.rfind('\n', shown.out.size() - 2) + 1);
        // The cut above searches from the character before the final newline and so drops the last
        // line: "aa\nbb\nnote\n" becomes "aa\nbb\n". Without a $finish line that would lose the
        // last word, so the whole output is taken back.
        if (shown.out.find("$finish") == std::string::npos) words = shown.out;
        EXPECT_EQ(words, expected_words(image, l.first, l.base, width, big || width == 1, depth));
      }
    }
  }
}

TEST(Kelvmem, WordsLinesAndAddresses) {
  image_fixture f;
  write_file(f.file("four.bin"), "\x01\x02\x03\x04");
  // Run without -q, as the report on standard output is checked as well.
  run_result r = run_in(f.dir, KELVMEM_PATH,
                        {"--word-width", "2", "--word-endian", "big", "--words-per-line", "3", "-o", "0x1000", "--base",
                         "0x1000", "--add-binary", "four.bin@0x1100", "--line-end", "crlf", "app.o", "out.mem"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = report_lines("app.o", 0x1000, 16, 0x1000, 0x1010, 0x1020);
  report.append("added four.bin: 00001100 to 00001103, 4 bytes\nimage: 00001000 to 00001103\n");
  EXPECT_EQ(r.out, report);
  const std::string text = read_file(f.file("out.mem"));
  const std::vector<std::string> words = words_of(text);
  // An address, the 32 bytes of the application as 16 words of two bytes, a second address behind
  // the hole, and the four bytes of the blob as two words.
  ASSERT_EQ(words.size(), 1u + 16u + 1u + 2u);
  EXPECT_EQ(words[0], "@00000000");
  // Addresses count words from the base, not bytes: (0x1100 - 0x1000) / 2 = 0x80.
  EXPECT_EQ(words[17], "@00000080");
  EXPECT_EQ(words[18], "0102");
  EXPECT_EQ(words[19], "0304");
  // Three words a line, CR LF behind each line, the last line shorter.
  EXPECT_TRUE(text.ends_with("\r\n@00000080\r\n0102 0304\r\n")) << text;
  // Eleven characters: the @, eight digits, CR and LF. The next check starts its search right
  // behind them.
  EXPECT_EQ(text.substr(0, 11), "@00000000\r\n");
  // The distance to the LF of the first data line: three words of four digits, two spaces between
  // them and the CR, 15 in all.
  EXPECT_EQ(text.find('\n', 11) - 11, 3u * 4 + 2 + 1);
  // A gap of no bytes left out is no hole: the data goes on behind the code.
  ASSERT_EQ(run_in(f.dir, KELVMEM_PATH, {"-q", "--skip-gap", "app.o", "out.mem"}).status, 0);
  // With the default width of one byte: a single address and then all 32 bytes. A second address
  // between code and data would make it 34.
  EXPECT_EQ(words_of(read_file(f.file("out.mem"))).size(), 1u + 32u);
}

TEST(Kelvmem, Refusals) {
  struct refusal_case {
    // Options only; the loop puts -q before them and the input and output names behind.
    std::vector<std::string> options;
    std::string err;
  };
  // The numbers in the texts follow from the options. A lane of two starting at 0x100 has its
  // first address at 0x100 / 2 = 0x80, below the base although the image itself isn't. The 4-byte
  // blob at 0x40 starts on an 8-byte boundary, so it is its length that is refused.
  const refusal_case cases[] = {
      {{"--word-width", "4"},
       "kelvmem: --word-width 4 needs --word-endian little or big (how a word's bytes make its value)\n"},
      {{"--word-endian", "big"}, "kelvmem: --word-endian needs a --word-width of 2 or more\n"},
      {{"--word-width", "3", "--word-endian", "big"}, "kelvmem: --word-width: 3 is not 1, 2, 4, 8 or 16\n"},
      {{"--word-width", "4", "--word-endian", "middle"}, "kelvmem: --word-endian: middle is neither little nor big\n"},
      {{"--words-per-line", "0"}, "kelvmem: --words-per-line: 0 is not between 1 and 256\n"},
      {{"-o", "0x1000", "--base", "0x2000"},
       "kelvmem: app.o: the image's first address 0x00001000 lies below --base 0x00002000\n"},
      {{"--word-width", "4", "--word-endian", "little", "--base", "2"},
       "kelvmem: app.o: --base 0x00000002 is not a multiple of the word width 4\n"},
      {{"-o", "0x100", "--base", "0x100", "--interleave", "2", "--byte", "0"},
       "kelvmem: app.o: the lane's first address 0x00000080 lies below --base 0x00000100\n"},
      {{"--word-width", "4", "--word-endian", "little", "-o", "2"},
       "kelvmem: app.o: the stretch 0x00000002 to 0x0000002F starts inside a 4-byte word (-o and -p move the code and "
       "data, --add-binary takes the address of its file)\n"},
      {{"--word-width", "8", "--word-endian", "little", "--add-binary", "four.bin@0x40"},
       "kelvmem: app.o: the stretch 0x00000040 to 0x00000043 of 4 bytes is not a whole number of 8-byte words "
       "(--pad-to pads the image's end, -p aligns the data behind the code)\n"},
  };
  image_fixture f;
  write_file(f.file("four.bin"), "\x01\x02\x03\x04");
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> options = {"-q"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    run_result r = run_in(f.dir, KELVMEM_PATH, with_files(options, "app.o", "out.mem"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // A refusal must leave no output behind. The cases share one directory, so a file written by
    // one case would fail the later ones as well.
    EXPECT_FALSE(file_exists(f.file("out.mem")));
  }
}

// A program that writes the array out behind its address and length, with
// the one declaration that serves C and C++.
const char* const USE_ARRAY =
    "#include <stdint.h>\n#include <stdio.h>\n"
    "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
    "extern const uint8_t fw[];\nextern const uint32_t fw_address;\nextern const uint32_t fw_length;\n"
    "#ifdef __cplusplus\n}\n#endif\n"
    "int main(void) {\n  FILE* out = fopen(\"written.bin\", \"wb\");\n"
    "  if (out == NULL || fwrite(fw, 1, fw_length, out) != fw_length || fclose(out) != 0) return 1;\n"
    "  printf(\"%lx %lu\\n\", (unsigned long)fw_address, (unsigned long)fw_length);\n  return 0;\n}\n";

// The same for a file that #includes the array's with --static.
const char* const INCLUDE_ARRAY =
    "#include <stdio.h>\n#include \"fw.c\"\n"
    "int main(void) {\n  FILE* out = fopen(\"written.bin\", \"wb\");\n"
    "  if (out == NULL || fwrite(fw, 1, fw_length, out) != fw_length || fclose(out) != 0) return 1;\n"
    "  printf(\"%lx %lu\\n\", (unsigned long)fw_address, (unsigned long)fw_length);\n  return 0;\n}\n";

// Both hold a whole command line, the compiler's path first and its arguments after it.
struct compiler_run {
  std::vector<std::string> array;  // compiles fw.c to fw.o; empty with --static
  std::vector<std::string> program;
};

TEST(Kelcarray, CompilersTakeItAndTheProgramWritesKelbinsImage) {
  SKIP_ON_WINDOWS("gcc and g++ are Linux programs here");
  if (!tools_installed({"/usr/bin/gcc", "/usr/bin/g++"})) GTEST_SKIP() << "gcc or g++ is not installed";
  const std::vector<std::string> c = {"/usr/bin/gcc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic"};
  const std::vector<std::string> cxx = {"/usr/bin/g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-pedantic"};
  // Takes the command by value, so the common flags in c and cxx stay as they are for the next
  // run.
  auto with = [](std::vector<std::string> command, std::initializer_list<std::string> more) {
    command.insert(command.end(), more);
    return command;
  };
  // C alone, C++ alone, a C array in a C++ program, then the --static form in each language. A
  // const object at namespace scope has internal linkage in C++, so the second run links only if
  // fw.c itself gives its names external C linkage. The -x c++ makes g++ read a .c file as C++ and
  // would hold for fw.o too, hence -x none before the object.
  const compiler_run runs[] = {
      {with(c, {"-c", "fw.c", "-o", "fw.o"}), with(c, {"use.c", "fw.o", "-o", "use"})},
      {with(cxx, {"-x", "c++", "-c", "fw.c", "-o", "fw.o"}),
       with(cxx, {"-x", "c++", "use.c", "-x", "none", "fw.o", "-o", "use"})},
      {with(c, {"-c", "fw.c", "-o", "fw.o"}), with(cxx, {"-x", "c++", "use.c", "-x", "none", "fw.o", "-o", "use"})},
      {{}, with(c, {"include.c", "-o", "use"})},
      {{}, with(cxx, {"-x", "c++", "include.c", "-o", "use"})},
  };
  // Each set must begin with -o and its address, and --interleave must come third if it is there:
  // the expected address below is read from these positions.
  const std::vector<std::string> image_options[] = {
      {"-o", "0x08000000"},
      {"-o", "0x08000000", "--gap-fill", "0xFF", "--add-binary", "blob.bin@0x08000100", "--checksum", "crc32"},
      {"-o", "0x100", "--interleave", "2", "--byte", "1"},
  };
  image_fixture f;
  write_file(f.file("use.c"), USE_ARRAY);
  write_file(f.file("include.c"), INCLUDE_ARRAY);
  for (const std::vector<std::string>& options : image_options) {
    std::vector<std::string> bin_options = {"-q"};
    bin_options.insert(bin_options.end(), options.begin(), options.end());
    run_result bin = run_in(f.dir, KELBIN_PATH, with_files(bin_options, "app.o", "out.bin"));
    ASSERT_EQ(bin.status, 0) << bin.err;
    const std::string image = read_file(f.file("out.bin"));
    // An interleaved lane has addresses of its own, so 0x100 over two lanes gives 0x80.
    const uint64_t address = number(options[1]) / (options.size() > 2 && options[2] == "--interleave" ? 2 : 1);
    for (const compiler_run& run : runs) {
      SCOPED_TRACE(testing::PrintToString(options) + " " + testing::PrintToString(run.program));
      // The name is fixed because use.c and include.c refer to fw, fw_address and fw_length.
      std::vector<std::string> carray = {"-q", "--symbol", "fw"};
      if (run.array.empty()) carray.push_back("--static");
      carray.insert(carray.end(), options.begin(), options.end());
      run_result made = run_in(f.dir, KELCARRAY_PATH, with_files(carray, "app.o", "fw.c"));
      ASSERT_EQ(made.status, 0) << made.err;
      // With --static there is no object to build, as include.c takes in the source of the array
      // itself.
      if (!run.array.empty()) {
        run_result compiled =
            run_in(f.dir, run.array[0], std::vector<std::string>(run.array.begin() + 1, run.array.end()));
        ASSERT_EQ(compiled.status, 0) << compiled.err;
      }
      run_result linked =
          run_in(f.dir, run.program[0], std::vector<std::string>(run.program.begin() + 1, run.program.end()));
      // Fatal, because the program of the previous run still lies under the same name and would be
      // started in its place.
      ASSERT_EQ(linked.status, 0) << linked.err;
      // Runs in the fixture's directory, where the program writes written.bin. Its status is 1 if
      // the file can't be written in full.
      run_result used = run_in(f.dir, f.file("use"), {});
      ASSERT_EQ(used.status, 0) << used.err;
      char expected[64];
      // The same text as the program's own printf: the address in hex without a prefix, the length
      // in decimal.
      std::snprintf(expected, sizeof expected, "%llx %zu\n", static_cast<unsigned long long>(address), image.size());
      EXPECT_EQ(used.out, expected);
      // Compared as a truth value, so a mismatch doesn't print two binary strings into the log.
      EXPECT_TRUE(read_file(f.file("written.bin")) == image);
    }
  }
}

TEST(Kelcarray, TheNameAndItsRefusals) {
  image_fixture f;
  // The output's base name without its extension, made an identifier.
  run_result named = run_in(f.dir, KELCARRAY_PATH, {"-q", "app.o", "9 fw-image.v2.c"});
  ASSERT_EQ(named.status, 0) << named.err;
  const std::string text = read_text_file(f.file("9 fw-image.v2.c"));
  // The newline before const ties the match to the start of a line, so a declaration with static
  // in front wouldn't pass. 32 is the application's 16 bytes of code and 16 of data.
  EXPECT_NE(text.find("\nconst uint8_t _9_fw_image_v2[32] = {\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nconst uint32_t _9_fw_image_v2_length = 32u;\n"), std::string::npos) << text;
  struct refusal_case {
    // The output's name has to come last, since the loop takes it from there to check that no file
    // was made.
    std::vector<std::string> words;
    std::string err;
  };
  // A name given with --symbol is quoted with the option. One made from the output's name says so
  // and points to --symbol as the way out, as for uint8_t.c and register.c.
  const refusal_case cases[] = {
      {{"--symbol", "1abc", "app.o", "out.c"},
       "kelcarray: --symbol 1abc is no C identifier (letters, digits and _, not beginning with a digit)\n"},
      {{"--symbol", "a-b", "app.o", "out.c"},
       "kelcarray: --symbol a-b is no C identifier (letters, digits and _, not beginning with a digit)\n"},
      {{"--symbol", "int", "app.o", "out.c"}, "kelcarray: --symbol int is a keyword of C or C++\n"},
      {{"--symbol", "class", "app.o", "out.c"}, "kelcarray: --symbol class is a keyword of C or C++\n"},
      {{"--symbol=", "app.o", "out.c"}, "kelcarray: --symbol: an empty value is no C identifier\n"},
      {{"app.o", "sub/"}, "kelcarray: the output's name sub/ gives no name for the array; give one with --symbol\n"},
      {{"--symbol", "main", "app.o", "out.c"}, "kelcarray: --symbol main is the program's main function\n"},
      {{"--symbol", "__image", "app.o", "out.c"},
       "kelcarray: --symbol __image is kept for the compiler (two underscores, or one and a capital letter)\n"},
      {{"app.o", "uint8_t.c"},
       "kelcarray: the name uint8_t is a name that <stdint.h> may define, made of the output's name; give one with "
       "--symbol\n"},
      {{"app.o", "register.c"},
       "kelcarray: the name register is a keyword of C or C++, made of the output's name; give one with --symbol\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> words = {"-q"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    run_result r = run_in(f.dir, KELCARRAY_PATH, words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(f.file(c.words.back())));
  }
}

}  // namespace
