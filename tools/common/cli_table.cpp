/*
 * Holds the option rows with their value rules, and answers from them which program takes a row,
 * what --help prints and how a refused value is worded. One filter, cli_takes, decides between
 * rows of the same name, so the help and the list of programs that take an option agree. That
 * filter depends on the order of the rows and on their addresses: callers pass rows of the table
 * itself, not copies. The refusal texts are the ends of sentences, which cli_print_refusal
 * completes with the option and the refused word.
 */
#include "common/cli_table.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cli.h"

namespace {

// The text follows the refused word, so 300 for --gap-fill reads "--gap-fill: 300 is not a byte (0
// to 255)". A new rule's text has to read on from the word in the same way.
constexpr cli_number_rule CLI_BYTE = {0, 0xFF, "is not a byte (0 to 255)"};
// No uint64_t lies above this range, so the one way to be outside it is to be below zero, and the
// text says just that.
constexpr cli_number_rule CLI_ANY_NUMBER = {0, UINT64_MAX, "is negative"};
constexpr cli_number_rule CLI_RECORD_LENGTH_RULE = {1, 0xFF, "is not between 1 and 255"};
constexpr cli_number_rule CLI_ADDRESS_LENGTH_RULE = {2, 4, "is not 2, 3 or 4"};
constexpr cli_number_rule CLI_INTERLEAVE_RULE = {2, 256, "is not between 2 and 256"};
// A rule sees one number and not the other options, so "less than N" cannot be told here. 255 is
// the highest byte that the largest group, 256, can have.
constexpr cli_number_rule CLI_LANE_BYTE_RULE = {0, 255, "is not between 0 and 255"};
constexpr cli_number_rule CLI_LANE_WIDTH_RULE = {1, 255, "is not between 1 and 255"};
// A rule keeps only a span of its list, so the list is a named constant that lasts as long as the
// rule.
constexpr uint64_t CLI_GROUP_SIZES[] = {2, 4, 8};
// The range and the list refuse with different texts: -1 "is negative", while 3 is in the range
// but not in the list and "is not 2, 4 or 8".
constexpr cli_number_rule CLI_GROUP_SIZE_RULE = {0, UINT64_MAX, "is negative", CLI_GROUP_SIZES, "is not 2, 4 or 8"};
constexpr uint64_t CLI_WORD_WIDTHS[] = {1, 2, 4, 8, 16};
// Here 0 and 17 fail the range and 3 fails the list; both texts are the same, so the user reads
// one reason either way.
constexpr cli_number_rule CLI_WORD_WIDTH_RULE = {1, 16, "is not 1, 2, 4, 8 or 16", CLI_WORD_WIDTHS,
                                                 "is not 1, 2, 4, 8 or 16"};

// A refusal names the words in the order they stand in these arrays.
constexpr std::string_view CLI_LINE_ENDS[] = {"lf", "crlf"};
constexpr std::string_view CLI_ENDIANS[] = {"little", "big"};
constexpr std::string_view CLI_OVERLAPS[] = {"error", "replace"};
// The rule holds a function rather than a span, so that a fixed array, through a lambda without
// captures, and checksum_names fit the same type.
constexpr cli_choice_rule CLI_LINE_END_CHOICE = {[] { return std::span<const std::string_view>(CLI_LINE_ENDS); }};
constexpr cli_choice_rule CLI_ENDIAN_CHOICE = {[] { return std::span<const std::string_view>(CLI_ENDIANS); }};
constexpr cli_choice_rule CLI_OVERLAP_CHOICE = {[] { return std::span<const std::string_view>(CLI_OVERLAPS); }};
// The kinds as the checksum table names them.
constexpr cli_choice_rule CLI_CHECKSUM_CHOICE = {checksum_names};
constexpr cli_number_rule CLI_WORDS_PER_LINE_RULE = {1, 256, "is not between 1 and 256"};
// For addresses that must name a byte of the 32-bit space. --pad-to is an end address and may be
// 0x100000000, one past the last byte, so its row uses CLI_ANY_NUMBER instead.
constexpr cli_number_rule CLI_ADDRESS_RULE = {0, 0xFFFFFFFF, "is not an address (0 to 0xFFFFFFFF)"};

// The order matters twice: --help prints the rows in it, and of two rows with one name a program
// gets the first in a group it has. kelbin is in both CLI_KELBIN and CLI_CONVERTERS, so its own -o
// row has to stand before the converters' row; behind it, it would never be used. The same holds
// for -q and --gap-fill. A row without a shown name, as --quiet, is left out of the help because
// the -q row already names it. A row that is shown needs a help text.
constexpr cli_option CLI_OPTIONS[] = {
    {"-o", CLI_ORIGIN, CLI_NEXT_WORD, CLI_KELBIN, "-o ORIGIN",
     "address of the code's first byte (default 0; 0x100 as kelcom)"},
    {"-o", CLI_ORIGIN, CLI_NEXT_WORD, CLI_CONVERTERS, "-o ORIGIN", "address of the code's first byte (default 0)"},
    {"-p", CLI_ALIGN, CLI_NEXT_WORD, CLI_CONVERTERS, "-p ALIGNMENT",
     "alignment of the data and bss, 1 to 2147483647 (default 16)"},
    {"-b", CLI_TAIL_END, CLI_NEXT_WORD, CLI_KELBIN, "-b TAIL-END",
     "zero bytes behind the data: TAIL-END less the bss's\noffset from the origin"},
    {"--gap-fill", CLI_GAP_FILL, CLI_LONG, CLI_KELHEX_AND_KELSREC, "--gap-fill=BYTE",
     "fill the gap and the padding with BYTE, 0 to 255 (default 0)\n"
     "(the image is then cut into records as one run)",
     &CLI_BYTE},
    {"--gap-fill", CLI_GAP_FILL, CLI_LONG, CLI_CONVERTERS, "--gap-fill=BYTE",
     "fill the gap and the padding with BYTE, 0 to 255 (default 0)", &CLI_BYTE},
    {"--pad-to", CLI_PAD_TO, CLI_LONG, CLI_CONVERTERS, "--pad-to=ADDRESS",
     "fill bytes behind the image up to ADDRESS (an\naddress from the origin to 0x100000000, not a size)",
     &CLI_ANY_NUMBER},
    {"--max-size", CLI_MAX_SIZE, CLI_LONG, CLI_CONVERTERS, "--max-size=BYTES",
     "fail when the image covers more than BYTES bytes", &CLI_ANY_NUMBER},
    {"--checksum", CLI_CHECKSUM, CLI_LONG, CLI_CONVERTERS, "--checksum=KIND",
     "store a checksum of the bytes before it: crc32,\ncrc32-mpeg2, crc16-ccitt, crc16-xmodem or sum8", nullptr,
     &CLI_CHECKSUM_CHOICE},
    {"--checksum-at", CLI_CHECKSUM_AT, CLI_LONG, CLI_CONVERTERS, "--checksum-at=ADDRESS",
     "where it goes (default: behind the image)", &CLI_ANY_NUMBER},
    {"--checksum-endian", CLI_CHECKSUM_ENDIAN, CLI_LONG, CLI_CONVERTERS, "--checksum-endian=E",
     "little or big: a CRC's byte order (default little)", nullptr, &CLI_ENDIAN_CHOICE},
    {"--checksum-from", CLI_CHECKSUM_FROM, CLI_LONG, CLI_CONVERTERS, "--checksum-from=ADDRESS",
     "the first byte it covers (default: the image's first)", &CLI_ANY_NUMBER},
    {"--checksum-to", CLI_CHECKSUM_TO, CLI_LONG, CLI_CONVERTERS, "--checksum-to=ADDRESS",
     "the end of what it covers, not included (default: the\nchecksum's address, or the image's end where the\n"
     "checksum stands before --checksum-from)",
     &CLI_ANY_NUMBER},
    {"--reverse-bytes", CLI_REVERSE_BYTES, CLI_LONG, CLI_CONVERTERS, "--reverse-bytes=N",
     "reverse each group of N bytes (2, 4 or 8)", &CLI_GROUP_SIZE_RULE},
    {"--interleave", CLI_INTERLEAVE, CLI_LONG, CLI_CONVERTERS, "--interleave=N",
     "write one lane of each group of N bytes, 2 to 256:\nan image at origin / N (needs --byte)", &CLI_INTERLEAVE_RULE},
    {"--byte", CLI_LANE_BYTE, CLI_LONG, CLI_CONVERTERS, "--byte=B",
     "the lane's first byte in each group, 0 to N - 1\n(the lane is bytes B to B+W-1)", &CLI_LANE_BYTE_RULE},
    {"--interleave-width", CLI_INTERLEAVE_WIDTH, CLI_LONG, CLI_CONVERTERS, "--interleave-width=W",
     "the lane's bytes per group (default 1)", &CLI_LANE_WIDTH_RULE},
    {"--add-binary", CLI_ADD_BINARY, CLI_LONG, CLI_CONVERTERS, "--add-binary=FILE@ADDRESS",
     "add the file's bytes, as they are, from ADDRESS"},
    {"--add-hex", CLI_ADD_HEX, CLI_LONG, CLI_CONVERTERS, "--add-hex=FILE",
     "add an Intel HEX file's data at the addresses it gives"},
    {"--add-srec", CLI_ADD_SREC, CLI_LONG, CLI_CONVERTERS, "--add-srec=FILE",
     "add an S-record file's data at the addresses it gives"},
    {"--overlap", CLI_OVERLAP, CLI_LONG, CLI_CONVERTERS, "--overlap=error|replace",
     "inputs that give different bytes at one address: refuse\n(default), or the later one wins", nullptr,
     &CLI_OVERLAP_CHOICE},
    {"--record-length", CLI_RECORD_LENGTH, CLI_LONG, CLI_KELHEX, "--record-length=N",
     "data bytes per record, 1 to 255 (default 16)", &CLI_RECORD_LENGTH_RULE},
    {"--record-length", CLI_RECORD_LENGTH, CLI_LONG, CLI_KELSREC, "--record-length=N",
     "data bytes per record, 1 to 252, 251 or 250 for S1, S2\nor S3 records (default 16)", &CLI_RECORD_LENGTH_RULE},
    {"--linear", CLI_LINEAR, CLI_FLAG, CLI_KELHEX, "--linear",
     "the image at the origin, with extended linear addresses"},
    {"--address-length", CLI_ADDRESS_LENGTH, CLI_LONG, CLI_KELSREC, "--address-length=N",
     "address bytes per record: 2 (S1), 3 (S2) or 4 (S3)\n(default: the fewest that hold the image and _main)",
     &CLI_ADDRESS_LENGTH_RULE},
    {"--no-start", CLI_NO_START, CLI_FLAG, CLI_KELHEX, "--no-start", "no start address record"},
    {"--no-start", CLI_NO_START, CLI_FLAG, CLI_KELSREC, "--no-start",
     "address 0 in the termination record, not _main's"},
    {"--start", CLI_START, CLI_LONG, CLI_KELHEX, "--start=ADDRESS",
     "the start address record gives ADDRESS, not _main's\n(with --linear)", &CLI_ADDRESS_RULE},
    {"--start", CLI_START, CLI_LONG, CLI_KELSREC, "--start=ADDRESS",
     "the termination record gives ADDRESS, not _main's", &CLI_ADDRESS_RULE},
    {"--word-width", CLI_WORD_WIDTH, CLI_LONG, CLI_KELVMEM, "--word-width=N",
     "bytes per memory word: 1, 2, 4, 8 or 16 (default 1)", &CLI_WORD_WIDTH_RULE},
    {"--word-endian", CLI_WORD_ENDIAN, CLI_LONG, CLI_KELVMEM, "--word-endian=E",
     "little (byte 0 the least significant) or big: how a\nword's bytes make its value; needed above width 1", nullptr,
     &CLI_ENDIAN_CHOICE},
    {"--base", CLI_BASE, CLI_LONG, CLI_KELVMEM, "--base=ADDRESS", "the address of the memory's word 0 (default 0)",
     &CLI_ADDRESS_RULE},
    {"--words-per-line", CLI_WORDS_PER_LINE, CLI_LONG, CLI_KELVMEM, "--words-per-line=N",
     "words per line, 1 to 256 (default 16 / width, at least 1)", &CLI_WORDS_PER_LINE_RULE},
    {"--skip-gap", CLI_SKIP_GAP, CLI_FLAG, CLI_KELVMEM, "--skip-gap", "no words for the gap between code and data"},
    {"--skip-gap", CLI_SKIP_GAP, CLI_FLAG, CLI_KELHEX_AND_KELSREC, "--skip-gap",
     "no records for the gap between code and data"},
    {"--line-end", CLI_LINE_END, CLI_LONG, CLI_KELVMEM, "--line-end=lf|crlf",
     "the line end of every line (default: the system's)", nullptr, &CLI_LINE_END_CHOICE},
    {"--line-end", CLI_LINE_END, CLI_LONG, CLI_KELHEX_AND_KELSREC, "--line-end=lf|crlf",
     "the line end of every record (default: the system's)", nullptr, &CLI_LINE_END_CHOICE},
    {"--symbol", CLI_SYMBOL, CLI_LONG, CLI_KELCARRAY, "--symbol=NAME",
     "the array's name (default: the output's base name\nwithout its extension, made an identifier)"},
    {"--static", CLI_STATIC, CLI_FLAG, CLI_KELCARRAY, "--static", "static definitions, for a file that is #included"},
    {"-q", CLI_QUIET, CLI_FLAG, CLI_KELHEX_AND_KELSREC, "-q, --quiet", "print no placement and _main lines"},
    {"-q", CLI_QUIET, CLI_FLAG, CLI_CONVERTERS, "-q, --quiet", "print no placement lines"},
    {"--quiet", CLI_QUIET, CLI_FLAG, CLI_CONVERTERS},
    {"description.kmo", CLI_FILE_NAME, CLI_NAME, CLI_KELMK, "description.kmo",
     "the description; - reads standard input"},
    {"object.o", CLI_FILE_NAME, CLI_NAME, CLI_KELMK, "object.o", "the object to write; - writes standard output"},
    {"--help", CLI_HELP_OPTION, CLI_FLAG, CLI_CONVERTERS | CLI_KELMK, "--help", "print this text and exit"},
    {"--version", CLI_VERSION_OPTION, CLI_FLAG, CLI_CONVERTERS | CLI_KELMK, "--version", "print the version and exit"},
    {"-o", CLI_PLACE_ORIGIN, CLI_NEXT_WORD, CLI_KELDUMP, "-o origin",
     "add, as comments, the placement kelbin would choose and the"},
    {"-p", CLI_PLACE_ALIGN, CLI_NEXT_WORD, CLI_KELDUMP, "-p alignment",
     "symbol table after relocation (defaults as kelbin: 0 and 16;\na value wider than 32 bits gets kelbin's warning)"},
    {"--json", CLI_JSON, CLI_FLAG, CLI_KELDUMP, "--json",
     "print the object as one JSON document instead, the keys\nnamed in keldump(1); with -o or -p also the placement "
     "and\nthe exports; nothing on standard output when it fails"},
    {"--help", CLI_HELP_OPTION, CLI_FLAG, CLI_KELDUMP, "--help", "print this text"},
    {"--version", CLI_VERSION_OPTION, CLI_FLAG, CLI_KELDUMP, "--version", "print the version"},
};

// The groups of every program, as its descriptor gives them (a test ties
// the two together).
constexpr cli_program_groups CLI_PROGRAM_LIST[] = {
    {"kelbin", CLI_CONVERTERS | CLI_KELBIN},
    {"kelhex", CLI_CONVERTERS | CLI_KELHEX_AND_KELSREC | CLI_KELHEX},
    {"kelsrec", CLI_CONVERTERS | CLI_KELHEX_AND_KELSREC | CLI_KELSREC},
    {"kelvmem", CLI_CONVERTERS | CLI_KELVMEM},
    {"kelcarray", CLI_CONVERTERS | CLI_KELCARRAY},
    {"keldump", CLI_KELDUMP},
    {"kelmk", CLI_KELMK},
};

}  // namespace

// cli_takes compares addresses, so callers should walk these rows by reference. A copy of a row
// the program takes would meet its original in the table and be refused as a later duplicate.
std::span<const cli_option> cli_options() { return CLI_OPTIONS; }

std::span<const cli_program_groups> cli_program_list() { return CLI_PROGRAM_LIST; }

// The texts are kept under the address of the choice, not its words, so two rules with equal words
// get a text each.
const char* cli_choice_refusal(const cli_choice_rule& choice, bool empty) {
  // Made once per choice and kind of value: the refusal outlives the parse.
  static std::vector<std::pair<std::pair<const cli_choice_rule*, bool>, std::string>> made;
  // A plain search is enough: the table has four choices, each with at most two texts, so its rows
  // lead to eight entries at most.
  for (const auto& [key, text] : made) {
    if (key.first == &choice && key.second == empty) return text.c_str();
  }
  const std::span<const std::string_view> words = choice.words();
  // cli_print_refusal leaves out an empty word, so the text for an empty value brings its own
  // subject: "--line-end: an empty value is neither lf nor crlf", against "--line-end: cr is
  // neither lf nor crlf".
  std::string text = empty ? "an empty value is " : "is ";
  if (words.size() == 2) {
    text += "neither " + std::string(words[0]) + " nor " + std::string(words[1]);
  } else {
    text += "not ";
    for (size_t i = 0; i < words.size(); ++i) {
      // The last word gets " or ", those between get a comma: three words a, b and c give "not a,
      // b or c".
      if (i != 0) text += i + 1 == words.size() ? " or " : ", ";
      text += words[i];
    }
  }
  made.push_back({{&choice, empty}, std::move(text)});
  return made.back().second.c_str();
}

// Asks cli_takes for each program in turn, so the names come in the order of CLI_PROGRAM_LIST.
// --skip-gap has one row for kelvmem and one for kelhex and kelsrec, and gives "kelhex, kelsrec
// and kelvmem".
std::string cli_programs_taking(std::string_view name) {
  std::vector<const char*> takers;
  for (const cli_program_groups& p : CLI_PROGRAM_LIST) {
    // cli_takes reads only the groups of a descriptor; the empty usage and the zero column just
    // fill it and are never printed.
    const program_desc desc = {.name = p.name, .usage = "", .help_column = 0, .options = p.options};
    for (const cli_option& option : CLI_OPTIONS) {
      // The file names in the table, such as object.o, are there for the help and are no options,
      // so they are passed over. One row settles the program, hence the break.
      if (option.name == name && option.form != CLI_NAME && cli_takes(desc, option)) {
        takers.push_back(p.name);
        break;
      }
    }
  }
  std::string text;
  for (size_t i = 0; i < takers.size(); ++i) {
    if (i != 0) text += i + 1 == takers.size() ? " and " : ", ";
    text += takers[i];
  }
  return text;
}

// A row is the program's when they share a group and no earlier row of the same name does. For -o,
// kelbin takes the first row and is refused the second; kelhex lacks CLI_KELBIN, so the first does
// not count for it and it takes the second.
bool cli_takes(const program_desc& program, const cli_option& option) {
  // One shared bit is enough: the --help row with CLI_CONVERTERS | CLI_KELMK serves a program that
  // has either.
  if ((program.options & option.group) == 0) return false;
  for (const cli_option& earlier : CLI_OPTIONS) {
    // This test comes before the one on names: the row has its own name and a group of the
    // program, and would otherwise rule itself out.
    if (&earlier == &option) return true;
    if (earlier.name == option.name && (program.options & earlier.group) != 0) return false;
  }
  return true;
}

namespace {

// One row in --help: its name, its help beside it from the program's column
// on (on a line of its own where the name reaches the column), and the
// help's further lines under it.
void cli_print_row(const cli_option& option, int column) {
  std::string line = std::string("  ") + option.shown;
  // The 1 keeps at least one space between name and help. "--gap-fill=BYTE" is 17 characters with
  // its indent: it shares the line when the column is 18 and gets its own when it is 17.
  if (static_cast<int>(line.size()) + 1 > column) {
    std::printf("%s\n", line.c_str());
    line.clear();
  }
  // The help must be neither null, from which no string_view can be made, nor empty: the loop
  // would not run, and a name short enough to share the line would not be printed.
  std::string_view help = option.help;
  for (bool first = true; !help.empty(); first = false) {
    size_t end = help.find('\n');
    std::string_view text = help.substr(0, end);
    // Only the first help line may stand beside the name. Later ones, and the first where the name
    // was already printed, start with blanks up to the column.
    if (!first || line.empty()) line.assign(static_cast<size_t>(column), ' ');
    line.resize(static_cast<size_t>(column), ' ');
    // The piece ends at a newline inside the longer text, not at a null character, so its length
    // is given to printf.
    std::printf("%s%.*s\n", line.c_str(), static_cast<int>(text.size()), text.data());
    // Without the test for npos, end + 1 would wrap to 0 and the last line would be printed for
    // ever.
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
  }
}

}  // namespace

// The program's own texts are written as they are, so they must bring their line ends. No write is
// checked here: cli_report clears errno before the call and looks at standard output after it.
void cli_print_help(const program_desc& program) {
  std::fputs(program.help_usage != nullptr ? program.help_usage : program.usage, stdout);
  if (program.help_intro != nullptr) std::fputs(program.help_intro, stdout);
  for (const cli_option& option : CLI_OPTIONS) {
    // cli_takes keeps the help to one row per name, so kelbin's --help explains -o once, in
    // kelbin's own words.
    if (option.shown != nullptr && cli_takes(program, option)) cli_print_row(option, program.help_column);
  }
  if (program.help_end != nullptr) std::fputs(program.help_end, stdout);
}
