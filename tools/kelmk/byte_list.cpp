// The reading's shared checks and byte lists (byte_list.h).
#include "kelmk/byte_list.h"

#include <cstring>

namespace {

// The count grows by the full size even when keep_at_most cuts off what is kept, so a caller can
// tell that a list was too long. A store failure is recorded by kelmk_store_failed, whose false
// becomes the result.
bool sink_bytes(kelmk_parser& p, kelmk_byte_sink& sink, const uint8_t* bytes, size_t size) {
  sink.count += size;
  if (sink.kept) {
    size_t room = sink.keep_at_most - sink.kept->size();
    sink.kept->insert(sink.kept->end(), bytes, bytes + (size < room ? size : room));
  }
  return !sink.store || byte_store_bytes(sink.store, bytes, size) || kelmk_store_failed(p, *sink.store);
}

bool sink_run(kelmk_parser& p, kelmk_byte_sink& sink, uint64_t count, uint8_t value) {
  sink.count += count;
  if (sink.kept) {
    // The kept vector never grows past keep_at_most, so this cannot wrap; the narrowing to size_t
    // comes after the capping.
    uint64_t room = sink.keep_at_most - sink.kept->size();
    sink.kept->insert(sink.kept->end(), static_cast<size_t>(count < room ? count : room), value);
  }
  return !sink.store || byte_store_run(sink.store, count, value) || kelmk_store_failed(p, *sink.store);
}

bool not_a_byte(kelmk_parser& p, size_t i) {
  return kelmk_fail(p, kelmk_quote(kelmk_spelling(p, i)) + " is not a byte (hex pairs, \"text\", zeros N or fill N B)");
}

// A run of hex pairs, decoded only where the bytes go somewhere.
bool add_hex_run(kelmk_parser& p, size_t i, kelmk_byte_sink& sink) {
  std::string_view s = kelmk_bare(p, i);
  for (char c : s)
    if (!kelmk_is_hex_digit(c)) return not_a_byte(p, i);
  // Both checks come before the early return below, so a list that is only counted is refused for
  // the same faults as one that is stored.
  if (s.size() % 2 != 0) return kelmk_fail(p, "odd number of hex digits in '" + kelmk_shown(s) + "'");
  if (!kelmk_reserve_bytes(p, s.size() / 2)) return false;
  if (!sink.kept && !sink.store) {
    sink.count += s.size() / 2;
    return true;
  }
  uint8_t bytes[4096];
  size_t used = 0;
  for (size_t at = 0; at < s.size(); at += 2) {
    bytes[used++] = static_cast<uint8_t>(kelmk_hex_value(s[at]) * 16 + kelmk_hex_value(s[at + 1]));
    // Flushes when the buffer is full or the last pair is decoded: 10000 digits go out as 4096 and
    // then 904 bytes.
    if (used == sizeof bytes || at + 2 == s.size()) {
      if (!sink_bytes(p, sink, bytes, used)) return false;
      used = 0;
    }
  }
  return true;
}

// Reserving first refuses a run that breaks the total limit before any memory or store space is
// spent on it.
bool add_run(kelmk_parser& p, kelmk_byte_sink& sink, uint64_t count, uint8_t value) {
  return kelmk_reserve_bytes(p, count) && sink_run(p, sink, count, value);
}

// A quoted token never counts as a word, so "zeros" in quotes is taken as five bytes of text.
bool is_word(const kelmk_parser& p, size_t i, std::string_view word) {
  return !p.tokens.tokens[i].quoted && kelmk_bare(p, i) == word;
}

// The number of tokens of the byte-list item that starts with held token i.
size_t item_tokens(const kelmk_parser& p, size_t i) {
  if (is_word(p, i, "zeros")) return 2;
  if (is_word(p, i, "fill")) return 3;
  return 1;
}

bool parse_item(kelmk_parser& p, size_t i, kelmk_byte_sink& sink) {
  const kelmk_token& t = p.tokens.tokens[i];
  size_t held = p.tokens.tokens.size();
  // Only a token without a bare part is text; one that mixes a bare part with quotes falls through
  // to not_a_byte at the end.
  if (t.quoted && t.length == 0) {
    std::string_view text = kelmk_quoted_text(p.tokens, t);
    if (!kelmk_reserve_bytes(p, text.size())) return false;
    return sink_bytes(p, sink, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  if (is_word(p, i, "zeros")) {
    // Reached only when the line itself has ended, because kelmk_parse_bytes holds back an item
    // that is merely cut off by the held tokens.
    if (i + 1 >= held) return kelmk_fail(p, "zeros needs a count");
    uint64_t count;
    return kelmk_count_token(p, i + 1, "zeros", KELMK_MAX_BYTES, &count) && add_run(p, sink, count, 0);
  }
  if (is_word(p, i, "fill")) {
    if (i + 2 >= held) return kelmk_fail(p, "fill needs a count and a byte value");
    uint64_t count;
    int64_t value;
    if (!kelmk_count_token(p, i + 1, "fill", KELMK_MAX_BYTES, &count)) return false;
    if (!kelmk_number_token(p, i + 2, &value)) return false;
    if (!kelmk_fits_bits(value, 8))
      return kelmk_fail(p, "fill value " + kelmk_shown(kelmk_spelling(p, i + 2)) + " does not fit in a byte");
    return add_run(p, sink, count, static_cast<uint8_t>(value));
  }
  if (!t.quoted) return add_hex_run(p, i, sink);
  return not_a_byte(p, i);
}

}  // namespace

bool kelmk_fail(kelmk_parser& p, std::string what) {
  p.failure->line = p.line;
  p.failure->what = std::move(what);
  return false;
}

bool kelmk_store_failed(kelmk_parser& p, const byte_store& store) {
  p.failure->line = 0;
  p.failure->what = std::strerror(store.error);
  p.failure->file = store.folder;
  return false;
}

// A total of exactly KELMK_MAX_BYTES still passes, and a refused count leaves the total unchanged.
bool kelmk_reserve_bytes(kelmk_parser& p, uint64_t count) {
  if (p.byte_total + count > KELMK_MAX_BYTES) return kelmk_fail(p, "the object would be larger than 1 GiB");
  p.byte_total += count;
  return true;
}

bool kelmk_number_token(kelmk_parser& p, size_t i, int64_t* value) {
  if (p.tokens.tokens[i].quoted)
    return kelmk_fail(p, "expected a number, found '" + kelmk_shown(kelmk_spelling(p, i)) + "'");
  std::string error;
  return kelmk_parse_number(kelmk_bare(p, i), value, &error) || kelmk_fail(p, std::move(error));
}

bool kelmk_count_token(kelmk_parser& p, size_t i, const char* what, uint64_t limit, uint64_t* value) {
  int64_t n;
  if (!kelmk_number_token(p, i, &n)) return false;
  // The sign is tested first, since a negative number cast to unsigned would be a huge one; limit
  // itself is allowed.
  if (n < 0 || static_cast<uint64_t>(n) > limit)
    return kelmk_fail(p, std::string(what) + " " + kelmk_shown(kelmk_spelling(p, i)) + " is out of range (0 to " +
                             std::to_string(limit) + ")");
  *value = static_cast<uint64_t>(n);
  return true;
}

// Works through the line in batches of held tokens. If "fill 3" ends a batch while more tokens
// follow, the item needs three tokens and has two, so the loop stops and the next batch starts
// again at "fill". Once nothing more follows, the item is parsed as it is and a missing argument
// is reported.
bool kelmk_parse_bytes(kelmk_parser& p, size_t i, kelmk_byte_sink& sink) {
  kelmk_line& l = p.tokens;
  while (true) {
    bool more = kelmk_more_tokens(l);
    for (; i < l.tokens.size(); i += item_tokens(p, i)) {
      if (more && i + item_tokens(p, i) > l.tokens.size()) break;
      if (!parse_item(p, i, sink)) return false;
    }
    if (!more) return true;
    std::string error;
    if (!kelmk_hold_tokens(&l, i < l.tokens.size() ? l.tokens[i].spelling_at : l.rest_at, &error))
      return kelmk_fail(p, std::move(error));
    // Holding tokens anew replaces the batch, so indexes start over.
    i = 0;
  }
}

// The count can exceed the number of bytes kept: with keep_at_most 6, a list of 8 bytes keeps 6
// and reports 8, which lets parse_fixed_bytes name the real length in its message.
bool kelmk_parse_kept_bytes(kelmk_parser& p, size_t first, std::vector<uint8_t>* bytes, size_t keep_at_most,
                            uint64_t* count) {
  // The room left is worked out from the vector's size, so bytes from an earlier line must go
  // first.
  bytes->clear();
  kelmk_byte_sink sink{bytes, keep_at_most};
  if (!kelmk_parse_bytes(p, first, sink)) return false;
  *count = sink.count;
  return true;
}

// An empty token passes, as does a word made of hex letters alone such as "add"; "append" fails at
// its "p" and is left to the keyword table.
bool kelmk_may_start_bytes(std::string_view bare) {
  if (!bare.empty() && bare[0] >= '0' && bare[0] <= '9') return true;
  for (char c : bare)
    if (!kelmk_is_hex_digit(c)) return false;
  return true;
}

// Needs at least one held token, which parse_line ensures by returning early on an empty line.
bool kelmk_is_content_line(const kelmk_parser& p) {
  const kelmk_token& first = p.tokens.tokens[0];
  if (first.quoted) return first.length == 0;
  if (is_word(p, 0, "zeros") || is_word(p, 0, "fill")) return true;
  return kelmk_may_start_bytes(kelmk_bare(p, 0));
}
