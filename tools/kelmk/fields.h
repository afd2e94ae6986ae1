// The name=value fields of a statement line (segment, raw and the header
// records), checked against the fields its keyword has: each name known,
// given once, a number that fits its bits or a text. On the reading's state
// of byte_list.h; the statements (description.cpp) say which fields they
// take and what the values become.
//
//   constexpr kelmk_field_rule rules[] = {{"type", 16}, {"number", 16}};
//   kelmk_field_value values[std::size(rules)];
//   size_t count;
//   if (!kelmk_parse_fields(p, 1, p.tokens.token_count, rules, std::size(rules), values, &count)) return false;
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelmk/byte_list.h"
#include "objfile/record_kinds.h"

struct kelmk_field_rule {
  std::string_view name;
  int bits;  // 8, 16 or 32 for a number; 0 for a text
};

// One name=value field, checked against the keyword's fields. Exactly one of
// `number` and `text` receives the value, by the field's kind.
struct kelmk_field_value {
  const kelmk_field_rule* rule = nullptr;
  int64_t number = 0;
  std::string_view text;
};

// The most fields a keyword has: a header record's own and record_length.
inline constexpr size_t KELMK_MAX_FIELDS = OBJ_MAX_RECORD_FIELDS + 1;

// Fields of a line from token `first` to `last`; each name at most once.
// values has room for `count`, one per rule; false after the failure.
bool kelmk_parse_fields(kelmk_parser& p, size_t first, size_t last, const kelmk_field_rule* rules, size_t count,
                        kelmk_field_value* values, size_t* value_count);
