// The name=value fields of a statement line (fields.h).
#include "kelmk/fields.h"

#include <string>
#include <utility>

#include "kelmk/tokens.h"

namespace {

// A linear search; the returned pointer goes into the caller's table, so one rule has one address,
// which kelmk_parse_fields compares to find repeats.
const kelmk_field_rule* find_field(const kelmk_field_rule* rules, size_t count, std::string_view name) {
  for (size_t i = 0; i < count; ++i)
    if (name == rules[i].name) return &rules[i];
  return nullptr;
}

bool parse_field(kelmk_parser& p, std::string_view keyword, size_t i, const kelmk_field_rule* rules, size_t count,
                 kelmk_field_value* out) {
  const kelmk_token& t = p.tokens.tokens[i];
  std::string_view bare = kelmk_bare(p, i);
  std::string_view spelling = kelmk_spelling(p, i);
  // Only the first '=' separates, so a=b=c gives the name a and the value b=c.
  size_t equals = bare.find('=');
  if (equals == std::string_view::npos)
    return kelmk_fail(p,
                      "expected name=value after " + std::string(keyword) + ", found '" + kelmk_shown(spelling) + "'");
  std::string_view name = bare.substr(0, equals);
  std::string_view value = bare.substr(equals + 1);
  out->rule = find_field(rules, count, name);
  if (!out->rule) return kelmk_fail(p, std::string(keyword) + " has no field '" + kelmk_shown(name) + "'");
  if (out->rule->bits == 0) {
    // With a quoted text the bare part must end at '=': text="a" passes, text=b"a" is refused
    // because b would otherwise be lost.
    if (t.quoted && !value.empty())
      return kelmk_fail(p, "text after '=' and before the quote in '" + kelmk_shown(spelling) + "'");
    // A view, not a copy: the caller must use it while the line's text and held tokens are still
    // there.
    out->text = t.quoted ? kelmk_quoted_text(p.tokens, t) : value;
    return true;
  }
  if (t.quoted) return kelmk_fail(p, std::string(name) + "= needs a number, found '" + kelmk_shown(spelling) + "'");
  std::string error;
  if (!kelmk_parse_number(value, &out->number, &error)) return kelmk_fail(p, std::move(error));
  // Signed and unsigned spellings both pass: for 16 bits, -32768 and 65535 fit, 65536 does not.
  if (!kelmk_fits_bits(out->number, out->rule->bits))
    return kelmk_fail(p, std::string(name) + "=" + kelmk_shown(value) + " does not fit in " +
                             std::to_string(out->rule->bits) + " bits");
  return true;
}

}  // namespace

// Stops at the first bad field; *value_count then still counts the fields stored before it.
bool kelmk_parse_fields(kelmk_parser& p, size_t first, size_t last, const kelmk_field_rule* rules, size_t count,
                        kelmk_field_value* values, size_t* value_count) {
  std::string_view keyword = kelmk_bare(p, 0);
  *value_count = 0;
  // Every field after the first few is a repeat or unknown: the line is
  // refused within the held tokens.
  if (last > p.tokens.tokens.size()) last = p.tokens.tokens.size();
  for (size_t i = first; i < last; ++i) {
    kelmk_field_value v;
    if (!parse_field(p, keyword, i, rules, count, &v)) return false;
    for (size_t k = 0; k < *value_count; ++k)
      if (values[k].rule == v.rule) return kelmk_fail(p, std::string(v.rule->name) + " given twice");
    // Reached only with a rule not yet in values, so at most `count` entries are written: with two
    // rules, a third field has already failed as unknown or repeated.
    values[(*value_count)++] = v;
  }
  return true;
}
