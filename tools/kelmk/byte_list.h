// The second layer of kelmk's checking reading: the reading's state, the
// checks every statement shares, and byte lists (hex pairs, quoted texts,
// "zeros N" and "fill N B", in any mix), on the tokens of tokens.h. The
// statements (description.cpp) build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kelmk/kelmk.h"
#include "kelmk/tokens.h"

// What the reading knows while it reads, line after line.
struct kelmk_parser {
  kelmk_description* d = nullptr;
  kelmk_failure* failure = nullptr;
  uint64_t line = 0;
  bool in_segment = false;  // content lines go to the last segment
  uint64_t byte_total = 0;  // every byte the description asks for
  uint64_t magic_line = 0, at_line = 0, object_length_line = 0, header_length_line = 0, terminator_line = 0;
  kelmk_line tokens;  // the line's
  std::vector<uint8_t> content;
};

// The failure, on the parser's line; false.
bool kelmk_fail(kelmk_parser& p, std::string what);
// A store that cannot keep its bytes: the scratch file's folder is named,
// not a line; false.
bool kelmk_store_failed(kelmk_parser& p, const byte_store& store);
// Every byte the description asks for is counted before it is made, up to
// KELMK_MAX_BYTES.
bool kelmk_reserve_bytes(kelmk_parser& p, uint64_t count);

// The held token i as the line shows it.
inline std::string_view kelmk_bare(const kelmk_parser& p, size_t i) { return kelmk_bare(p.tokens, p.tokens.tokens[i]); }
inline std::string_view kelmk_spelling(const kelmk_parser& p, size_t i) {
  return kelmk_spelling(p.tokens, p.tokens.tokens[i]);
}

// A token that must be a number, and one that must be a count from 0 to
// limit (`what` names it in the message).
bool kelmk_number_token(kelmk_parser& p, size_t i, int64_t* value);
bool kelmk_count_token(kelmk_parser& p, size_t i, const char* what, uint64_t limit, uint64_t* value);

// Where the bytes of a byte list go: counted always, and kept in memory (up
// to a number, so that a list far too long for its place costs nothing) or
// stored for the writing.
struct kelmk_byte_sink {
  std::vector<uint8_t>* kept = nullptr;
  size_t keep_at_most = SIZE_MAX;
  byte_store* store = nullptr;
  uint64_t count = 0;
};

// The byte list from held token i to the end of the line. An item cut off
// by the end of the held tokens is taken again with the ones after it.
bool kelmk_parse_bytes(kelmk_parser& p, size_t i, kelmk_byte_sink& sink);
// A byte list kept in memory (record content, magic, terminator).
bool kelmk_parse_kept_bytes(kelmk_parser& p, size_t first, std::vector<uint8_t>* bytes, size_t keep_at_most,
                            uint64_t* count);

// Whether a bare token can start a byte list: hex digits, or a leading
// decimal digit (no keyword has one), so that "0x90" in a segment is refused
// as a byte rather than as a keyword.
bool kelmk_may_start_bytes(std::string_view bare);
// Content lines start with what only a byte list can start with.
bool kelmk_is_content_line(const kelmk_parser& p);
