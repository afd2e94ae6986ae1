/*
 * Writes the converted image as C source text: a uint8_t array with its address and length as
 * constants, valid in both C and C++. The check settles the array's name and the image's length,
 * and the size is computed from the layout without producing the bytes. The write puts the head,
 * lets the image walk feed a stream that formats each byte, closes the last line and puts the
 * tail. Size and write share the head, the tail and the line layout, so a change to the text of
 * one must be made in the other.
 */
#include "kelcarray/carray_writer.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/record_text.h"
#include "system/platform.h"

namespace {

// The writer and the size calculation both lay lines out by this. The bound in
// carray_stream::bytes also leans on it: the four blanks of a line are spread over its bytes as at
// most one character each, which fails below 4.
constexpr uint32_t BYTES_PER_LINE = 16;

// Words that C (C99 to C23) or C++ (to C++20) keeps for itself: the file must
// compile as both.
constexpr std::string_view KEYWORDS[] = {"_Alignas",
                                         "_Alignof",
                                         "_Atomic",
                                         "_BitInt",
                                         "_Bool",
                                         "_Complex",
                                         "_Decimal128",
                                         "_Decimal32",
                                         "_Decimal64",
                                         "_Generic",
                                         "_Imaginary",
                                         "_Noreturn",
                                         "_Static_assert",
                                         "_Thread_local",
                                         "alignas",
                                         "alignof",
                                         "and",
                                         "and_eq",
                                         "asm",
                                         "auto",
                                         "bitand",
                                         "bitor",
                                         "bool",
                                         "break",
                                         "case",
                                         "catch",
                                         "char",
                                         "char16_t",
                                         "char32_t",
                                         "char8_t",
                                         "class",
                                         "co_await",
                                         "co_return",
                                         "co_yield",
                                         "compl",
                                         "concept",
                                         "const",
                                         "const_cast",
                                         "consteval",
                                         "constexpr",
                                         "constinit",
                                         "continue",
                                         "decltype",
                                         "default",
                                         "delete",
                                         "do",
                                         "double",
                                         "dynamic_cast",
                                         "else",
                                         "enum",
                                         "explicit",
                                         "export",
                                         "extern",
                                         "false",
                                         "float",
                                         "for",
                                         "friend",
                                         "goto",
                                         "if",
                                         "inline",
                                         "int",
                                         "long",
                                         "mutable",
                                         "namespace",
                                         "new",
                                         "noexcept",
                                         "not",
                                         "not_eq",
                                         "nullptr",
                                         "operator",
                                         "or",
                                         "or_eq",
                                         "private",
                                         "protected",
                                         "public",
                                         "register",
                                         "reinterpret_cast",
                                         "requires",
                                         "restrict",
                                         "return",
                                         "short",
                                         "signed",
                                         "sizeof",
                                         "static",
                                         "static_assert",
                                         "static_cast",
                                         "struct",
                                         "switch",
                                         "template",
                                         "this",
                                         "thread_local",
                                         "throw",
                                         "true",
                                         "try",
                                         "typedef",
                                         "typeid",
                                         "typename",
                                         "typeof",
                                         "typeof_unqual",
                                         "union",
                                         "unsigned",
                                         "using",
                                         "virtual",
                                         "void",
                                         "volatile",
                                         "wchar_t",
                                         "while",
                                         "xor",
                                         "xor_eq"};

// Compares the whole name, case included: "int" is refused, "Int" and "int_" pass.
bool is_keyword(std::string_view name) {
  return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), name) != std::end(KEYWORDS);
}

// Why a name that is an identifier and no keyword still cannot be the
// array's (the file would not compile, or would change meaning), or null:
// names kept for the compiler (two underscores, or one and a capital), the
// program's main, and what <stdint.h>, which the file includes, defines.
const char* taken_name(std::string_view name) {
  // The size test keeps name[1] in range for the single character "_". Derived names can land here
  // too: "-Logo.c" becomes "_Logo" and is refused, while "_3d" passes, a digit being no capital.
  if (name.starts_with("__") || (name.size() > 1 && name[0] == '_' && name[1] >= 'A' && name[1] <= 'Z'))
    return "is kept for the compiler (two underscores, or one and a capital letter)";
  if (name == "main") return "is the program's main function";
  auto ends_in = [&](std::string_view end) { return name.ends_with(end); };
  // Only the beginning and the end are tested, so exact-width, least, fast and pointer types all
  // match without a list, and so does any other name of that shape, such as "integer_t".
  const bool stdint_type = (name.starts_with("int") || name.starts_with("uint")) && ends_in("_t");
  const bool stdint_macro = (name.starts_with("INT") || name.starts_with("UINT") || name.starts_with("PTRDIFF_") ||
                             name.starts_with("SIZE_") || name.starts_with("SIG_ATOMIC_") ||
                             name.starts_with("WCHAR_") || name.starts_with("WINT_")) &&
                            (ends_in("_MAX") || ends_in("_MIN") || ends_in("_C"));
  if (stdint_type || stdint_macro) return "is a name that <stdint.h> may define";
  return nullptr;
}

// The ranges are spelled out so that the locale has no say: a byte outside ASCII is never
// accepted, and a digit only behind the first place.
bool identifier_character(char c, bool first) {
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && c >= '0' && c <= '9';
}

// The empty name is refused here as well, since the loop alone would accept it.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!identifier_character(name[i], i == 0)) return false;
  }
  return true;
}

// The array's name: --symbol's, else the output's base name without its
// extension, every character that cannot stand in an identifier as '_' and
// a leading digit behind one. Empty where the name has no base name.
std::string symbol_of(const cli_settings& settings) {
  // Taken exactly as given: a --symbol name is never repaired, and carray_image_check refuses it
  // if it does not fit.
  if (settings.symbol != nullptr) return settings.symbol;
  std::string_view base = platform_base_name(settings.output_name);
  // Only the last extension goes, so "logo.v2.c" gives "logo_v2". A dot in first place starts the
  // name instead of an extension: ".c" stays whole and becomes "_c".
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos && dot != 0) base = base.substr(0, dot);
  std::string name;
  // Passing false lets a leading digit through, so that the next line can put '_' before it
  // instead of losing it: "3d-logo.c" gives "_3d_logo", not "_d_logo". Replacement goes byte by
  // byte, so a character of two UTF-8 bytes becomes two underscores.
  for (char c : base) name += identifier_character(c, false) ? c : '_';
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') name.insert(0, 1, '_');
  return name;
}

// An empty image is one 0 byte: C has no array of none.
uint64_t array_length(const conversion& c) { return std::max<uint64_t>(c.image.written_length, 1); }

// The text up to and including the array's opening brace; tail_of begins with the brace that
// closes it. The comment line shows the image's real length, which is 0 for an empty image
// although the array then has one element.
std::string head_of(const cli_settings& settings, const conversion& c) {
  const std::string name = symbol_of(settings);
  char line[160];
  std::snprintf(line, sizeof line, "/* Made by kelcarray: %llu bytes at 0x%08llX. */\n#include <stdint.h>\n\n",
                static_cast<unsigned long long>(c.image.written_length),
                static_cast<unsigned long long>(c.image.written_address));
  std::string text = line;
  const std::string length = std::to_string(array_length(c));
  // A const object at namespace scope is local to its file in C++ unless it was declared extern
  // before, so these declarations make the definitions visible to other files, and extern "C"
  // gives them the same linkage name from either language. Static definitions must go without
  // them, as the two linkages would conflict.
  if (!settings.static_definitions) {
    text += "#ifdef __cplusplus\nextern \"C\" {\n#endif\n";
    text += "extern const uint8_t " + name + "[" + length + "];\n";
    text += "extern const uint32_t " + name + "_address;\n";
    text += "extern const uint32_t " + name + "_length;\n";
    text += "#ifdef __cplusplus\n}\n#endif\n\n";
  }
  text +=
      std::string(settings.static_definitions ? "static " : "") + "const uint8_t " + name + "[" + length + "] = {\n";
  return text;
}

// The length constant comes from written_length and not from array_length, so a user of an empty
// image sees a length of 0 beside the array's single 0 byte.
std::string tail_of(const cli_settings& settings, const conversion& c) {
  const std::string name = symbol_of(settings);
  const char* storage = settings.static_definitions ? "static " : "";
  char line[256];
  std::snprintf(line, sizeof line,
                "};\n%sconst uint32_t %s_address = 0x%08llXu;\n%sconst uint32_t %s_length = %lluu;\n", storage,
                name.c_str(), static_cast<unsigned long long>(c.image.written_address), storage, name.c_str(),
                static_cast<unsigned long long>(c.image.written_length));
  return line;
}

// "    0xHH, 0xHH,\n": four blanks, five characters a byte, a blank between.
constexpr uint64_t line_size(uint64_t bytes) { return 4 + 5 * bytes + (bytes - 1) + 1; }

// The characters that carray_stream writes for n bytes, line ends included. For 20 bytes: one
// whole line of 4 + 80 + 15 + 1 = 100 and a rest of 4 bytes with 4 + 20 + 3 + 1 = 28, together
// 128. Without the test for a rest, line_size(0) would wrap around to 4 and count a line that is
// never written.
uint64_t bytes_size(uint64_t n) {
  const uint64_t whole = n / BYTES_PER_LINE, rest = n % BYTES_PER_LINE;
  return whole * line_size(BYTES_PER_LINE) + (rest != 0 ? line_size(rest) : 0);
}

// A byte as it stands in the array, "0xHH, ", padded to one eight-byte store.
struct byte_text_table {
  char text[256][8];
};
constexpr byte_text_table make_byte_texts() {
  // The last two characters of each entry stay zero. They only fill the eight-byte store and must
  // not reach the output, which is why whole_lines overwrites them or leaves them out of its
  // count.
  byte_text_table t{};
  for (int b = 0; b < 256; ++b) {
    t.text[b][0] = '0';
    t.text[b][1] = 'x';
    t.text[b][2] = RECORD_PAIRS.pair[b][0];
    t.text[b][3] = RECORD_PAIRS.pair[b][1];
    t.text[b][4] = ',';
    t.text[b][5] = ' ';
  }
  return t;
}
constexpr byte_text_table BYTE_TEXTS = make_byte_texts();

// The sink that image_walk feeds. Pieces may be cut anywhere, because on_line carries the position
// in the line from one call to the next: 20 bytes and then 30 give the same text as 50 at once,
// three whole lines and a rest of 2.
struct carray_stream {
  record_output text;
  uint32_t on_line = 0;  // bytes on the current line

  // Writes one byte's text at p and returns the place behind it; the caller must have the room, at
  // most nine characters (four blanks and "0xHH,"). The blank between two bytes is written before
  // the second one, so a line never ends in a blank.
  char* put_byte(char* p, uint8_t byte) {
    if (on_line == 0) {
      std::memcpy(p, "    ", 4);
      p += 4;
    } else {
      *p++ = ' ';
    }
    std::memcpy(p, BYTE_TEXTS.text[byte], 5);  // "0xHH,", as the whole lines write it
    p += 5;
    // The line end goes out with the 16th byte, so between calls on_line is 0 to 15 and 0 always
    // means that a new line is due.
    if (++on_line == BYTES_PER_LINE) {
      *p++ = '\n';
      on_line = 0;
    }
    return p;
  }

  void bytes(const uint8_t* bytes, uint64_t n) {
    // The fast path writes lines from their start and so cannot join one already begun. It leaves
    // fewer than 16 bytes for the loop below unless the output fails. A call that begins inside a
    // line takes the loop for all its bytes, with the same text as result.
    if (on_line == 0) whole_lines(&bytes, &n);
    while (n > 0 && !text.failed) {
      // Asking for a whole line keeps the batch above 0, so the loop advances: with exactly 100
      // characters left it is (100 - 16) / 7 = 12 bytes.
      char* p = text.room(line_size(BYTES_PER_LINE));
      // A byte takes six characters, and four more begin each line of 16:
      // seven a byte, with room for a line's start, never run past the room.
      const uint64_t batch = std::min<uint64_t>(n, (text.room_left() - 16) / 7);
      for (uint64_t i = 0; i < batch; ++i) p = put_byte(p, bytes[i]);
      text.used_up_to(p);
      bytes += batch;
      n -= batch;
    }
  }
  // Whole lines of 16 bytes, many at a time into the buffer, each byte one
  // store of eight characters ("0xHH, " and two more, which the next byte
  // or the line end overwrites): nearly all of a large image.
  void whole_lines(const uint8_t** bytes, uint64_t* n) {
    constexpr size_t LINE = line_size(BYTES_PER_LINE);
    uint64_t lines = *n / BYTES_PER_LINE;
    while (lines > 0 && !text.failed) {
      // The last store of a line reaches two characters past its end, and the room must cover them
      // too. They are needed once per batch, as the next line overwrites those of the line before:
      // 1002 characters left hold (1002 - 2) / 100 = 10 lines.
      char* p = text.room(LINE + 2);
      const uint64_t batch = std::min<uint64_t>((text.room_left() - 2) / LINE, lines);
      const uint8_t* from = *bytes;
      for (uint64_t l = 0; l < batch; ++l, from += BYTES_PER_LINE) {
        std::memcpy(p, "    ", 4);
        p += 4;
        for (uint32_t i = 0; i < BYTES_PER_LINE; ++i, p += 6) std::memcpy(p, BYTE_TEXTS.text[from[i]], 8);
        // Each byte advanced p by six, so p[-1] is the blank behind the line's last comma; the
        // line end takes its place and the line comes to 100 characters, as line_size counts.
        p[-1] = '\n';
      }
      // p stands behind the last line end, so the two surplus characters are not counted as
      // written. The caller's pointer and count then move past the batch, and on_line stays 0.
      text.used_up_to(p);
      *bytes = from;
      *n -= batch * BYTES_PER_LINE;
      lines -= batch;
    }
  }
  // Zeros are spelled out as text like other bytes, so a long run costs its full size in the
  // output; it goes through bytes() in pieces of the shared zero block.
  void zeros(uint64_t n) {
    for (uint64_t done = 0; done < n && !text.failed;) {
      uint64_t piece = std::min<uint64_t>(n - done, sizeof output_zero_block);
      bytes(output_zero_block, piece);
      done += piece;
    }
  }
  // The flat image has no holes that are left out: kelcarray takes no
  // --skip-gap, and its holes between inputs are the fill byte.
  void skip(uint64_t n) { zeros(n); }
  void stretch() {}
  bool stopped() const { return text.failed; }

  // Cut into pieces of at most the buffer's size, because room for more than that cannot be had at
  // once; the symbol name in s has no length limit here.
  void put(const std::string& s) {
    for (size_t done = 0; done < s.size();) {
      const size_t n = std::min(s.size() - done, RECORD_BUFFER_SIZE);
      char* p = text.room(n);
      std::memcpy(p, s.data() + done, n);
      text.used_up_to(p + n);
      done += n;
    }
  }
  // Ends a line that is only partly filled. After a full line on_line is 0 and the end is already
  // written, so nothing may be added, or the text would outgrow bytes_size.
  void end_bytes() {
    if (on_line == 0) return;
    text.used_up_to(record_put_line_end(text.room(2), false));
    on_line = 0;
  }
};

}  // namespace

// Uses array_length, so that an empty image counts the line of its one 0 byte, 4 + 5 + 0 + 1 = 10
// characters.
uint64_t carray_image_size(const cli_settings& settings, const conversion& c) {
  return head_of(settings, c).size() + bytes_size(array_length(c)) + tail_of(settings, c).size();
}

int carray_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  if (int status = record_check_written(program, settings, c)) return status;
  // The length constant is a uint32_t: 4294967295 bytes still pass, 4294967296 are refused.
  if (c.image.written_length > UINT32_MAX) {
    convert_refuse(program.name, settings.input_name,
                   "the image of %llu bytes is longer than its uint32_t length holds",
                   static_cast<unsigned long long>(c.image.written_length));
    return 1;
  }
  const std::string name = symbol_of(settings);
  const char* given = settings.symbol != nullptr ? "--symbol " : "the name ";
  const char* change = settings.symbol != nullptr ? "" : ", made of the output's name; give one with --symbol";
  // Must come before is_identifier, which is false for an empty name too and would report it with
  // the wrong message.
  if (name.empty()) {
    std::fprintf(stderr, "%s: the output's name %s gives no name for the array; give one with --symbol\n", program.name,
                 settings.output_name);
    return 1;
  }
  // Only a name from --symbol can fail here, since symbol_of makes a derived one out of allowed
  // characters. The two tests below concern both kinds: an output "int.c" gives the keyword "int".
  if (!is_identifier(name)) {
    std::fprintf(stderr, "%s: %s%s is no C identifier (letters, digits and _, not beginning with a digit)%s\n",
                 program.name, given, name.c_str(), change);
    return 1;
  }
  if (is_keyword(name)) {
    std::fprintf(stderr, "%s: %s%s is a keyword of C or C++%s\n", program.name, given, name.c_str(), change);
    return 1;
  }
  if (const char* why = taken_name(name)) {
    std::fprintf(stderr, "%s: %s%s %s%s\n", program.name, given, name.c_str(), why, change);
    return 1;
  }
  return 0;
}

output_result carray_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                                 output_file* out) {
  carray_stream stream;
  stream.text.out = out;
  stream.put(head_of(settings, c));
  // The walk would hand over no bytes here, and the initializer needs the one element that
  // array_length declares.
  if (c.image.written_length == 0) {
    stream.bytes(output_zero_block, 1);
  } else if (!image_walk(program, c, 1, &stream)) {
    // A false walk means that the input could not be read; a failed write is kept in text.failed
    // and told apart at the end.
    return OUTPUT_READ_FAILED;
  }
  // Before the tail, so that its closing brace starts a line of its own: an image of 20 bytes
  // leaves on_line at 4.
  stream.end_bytes();
  stream.put(tail_of(settings, c));
  // The end of the text may still be in the buffer, and writing it can fail as well, so the flush
  // comes before the result is read from text.failed.
  stream.text.flush();
  return stream.text.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
