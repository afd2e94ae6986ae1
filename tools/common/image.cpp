#include "common/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void add_run(image_layout* layout, image_run run) {
  run.address = layout->first_address + layout->length;
  layout->length += run.length;
  layout->runs.push_back(run);
}

image_run segment_run(const image_segment& segment, bool starts_records) {
  image_run run;
  run.length = segment.length;
  run.source = IMAGE_SEGMENT;
  // Keeps a pointer into the caller's conversion, which must therefore stay in place, with its
  // code and data, for as long as the runs are walked.
  run.segment = &segment;
  run.starts_records = starts_records;
  return run;
}

image_run fill_run(uint64_t length, uint8_t fill, bool starts_records, bool skipped) {
  image_run run;
  run.length = length;
  run.source = IMAGE_FILL;
  run.fill = fill;
  run.starts_records = starts_records;
  run.skipped = skipped;
  return run;
}

uint64_t run_end(const image_run& run) { return run.address + run.length; }

// Whether a run holds an input's bytes (code, data, the tail, an added
// input's), which nothing else may take the place of unasked.
bool holds_input(const image_run& run) {
  return run.source == IMAGE_SEGMENT || run.source == IMAGE_ZEROS || run.source == IMAGE_ADDED;
}

// The part of a run from `from` bytes in, `length` long: its source's
// offset moves with it.
image_run part_of(const image_run& run, uint64_t from, uint64_t length) {
  image_run part = run;
  part.address = run.address + from;
  part.length = length;
  part.offset = run.offset + from;
  return part;
}

// The checksum's bytes take the place of the fill bytes they lie on
// (image_plan_steps has kept them off every input's bytes). They may begin
// in one fill run and end in another (the gap and the padding behind empty
// data): each run they touch keeps its bytes before and behind them, the
// checksum continues the records of the run it begins in, and the runs
// behind it continue the checksum's. Empty runs inside it have no bytes left
// to stand for.
void place_checksum(image_layout* layout, uint64_t at, uint32_t width) {
  const uint64_t end = at + width;  // image_plan_steps has kept it within 32 bits
  std::vector<image_run> runs;
  runs.reserve(layout->runs.size() + 2);
  bool placed = false;
  for (const image_run& run : layout->runs) {
    if (run_end(run) <= at || run.address >= end) {
      runs.push_back(run);
      continue;
    }
    if (run.length == 0) continue;  // an empty run strictly inside the checksum
    if (run.address < at) runs.push_back(part_of(run, 0, at - run.address));
    if (!placed) {
      image_run checksum = run;
      checksum.address = at;
      checksum.length = width;
      checksum.source = IMAGE_CHECKSUM;
      checksum.starts_records = run.starts_records && run.address == at;
      runs.push_back(checksum);
      placed = true;
    }
    if (run_end(run) > end) {
      image_run after = part_of(run, end - run.address, run_end(run) - end);
      after.starts_records = false;
      runs.push_back(after);
    }
  }
  layout->runs = std::move(runs);
}

// One line naming the address and what lies there.
bool refuse_checksum_over(const program_desc& program, const char* input, uint64_t at, const char* what, uint64_t first,
                          uint64_t length, const char* reason) {
  convert_refuse(program.name, input, "the checksum at 0x%llx would lie on %s (0x%llx to 0x%llx): %s",
                 static_cast<unsigned long long>(at), what, static_cast<unsigned long long>(first),
                 static_cast<unsigned long long>(first + length - 1), reason);
  return false;
}

// Whether width bytes from at touch length bytes from first; at may lie
// anywhere up to 2^64 - 1, where at + width has no 64-bit value.
bool overlaps(uint64_t at, uint64_t width, uint64_t first, uint64_t length) {
  return length != 0 && at < first + length && (at >= first || first - at < width);
}

// The address space ends at 2^32: a checksum whose last byte lies past
// 0xFFFFFFFF is refused, as an image that would reach there is, with the
// image's last byte (the padding may reach further than the checksum).
// From 2^64 - width up the checksum's last byte has no 64-bit value: it is
// told as the 65-bit number it is.
bool checksum_within_address_space(const program_desc& program, const cli_settings& settings,
                                   const image_layout& layout, uint64_t at, uint64_t width) {
  constexpr uint64_t ADDRESS_SPACE = uint64_t{1} << 32;
  if (at <= ADDRESS_SPACE - width) return true;
  char last[24];
  if (at > UINT64_MAX - (width - 1)) {
    std::snprintf(last, sizeof last, "1%016llx", static_cast<unsigned long long>(at + (width - 1)));
  } else {
    uint64_t last_byte = at + (width - 1);
    if (layout.length != 0) last_byte = std::max<uint64_t>(last_byte, layout.first_address + layout.length - 1);
    std::snprintf(last, sizeof last, "%llx", static_cast<unsigned long long>(last_byte));
  }
  convert_refuse(program.name, settings.input_name,
                 "%sthe image would lie past address 0xFFFFFFFF (its last byte at 0x%s)",
                 settings.linear ? "with --linear " : "", last);
  return false;
}

// What the checksum would lie on: the object's code, data and tail are named
// as such, an added input by its file.
bool refuse_checksum_on_input(const program_desc& program, const cli_settings& settings, const conversion& c,
                              uint64_t at, const image_run& run) {
  const char* input = settings.input_name;
  const char* overwrite = "it would overwrite the program";
  if (run.source == IMAGE_ZEROS)
    return refuse_checksum_over(program, input, at, "the -b tail", run.address, run.length,
                                "the tail stands for the bss, which the program expects zeroed");
  if (run.source == IMAGE_SEGMENT)
    return refuse_checksum_over(program, input, at, run.segment == &c.code ? "the code" : "the data", run.address,
                                run.length, overwrite);
  const std::string what = std::string("the bytes of ") + run.added->name;
  return refuse_checksum_over(program, input, at, what.c_str(), run.address, run.length,
                              "it would overwrite an added input");
}

// The first run that holds an input's bytes and that width bytes from at
// touch, or null. Without added inputs the runs are the object's own, so a
// checksum over its code, data or tail is named as it always was.
const image_run* input_under(const image_layout& layout, uint64_t at, uint64_t width) {
  for (const image_run& run : layout.runs) {
    if (holds_input(run) && overlaps(at, width, run.address, run.length)) return &run;
  }
  return nullptr;
}

// The first skipped run (no record carries it) among those that [from, to)
// touches, or null.
const image_run* skipped_within(const image_layout& layout, uint64_t from, uint64_t to) {
  for (const image_run& run : layout.runs) {
    if (run.skipped && run.length != 0 && run.address < to && from < run_end(run)) return &run;
  }
  return nullptr;
}

bool refuse_unknown_bytes(const program_desc& program, const cli_settings& settings, const char* what,
                          const image_run& hole) {
  convert_refuse(program.name, settings.input_name,
                 "%s 0x%08llX to 0x%08llX, which no input holds and no record carries, so its bytes on the device are "
                 "not known (%s)",
                 what, static_cast<unsigned long long>(hole.address),
                 static_cast<unsigned long long>(run_end(hole) - 1),
                 settings.skip_gap ? "--skip-gap leaves it out" : "--gap-fill fills it");
  return false;
}

// What the checksum covers: [from, to), from the image's first byte to the
// checksum unless given; where the checksum stands before from (a header in
// front of the application), to the image's end. A range that holds the
// checksum's own bytes, is empty or reaches outside the image is refused, and
// in the text formats one over bytes that no record carries.
bool plan_checksum_range(const program_desc& program, const cli_settings& settings, uint64_t at, uint64_t width,
                         image_layout* layout) {
  const uint64_t first = layout->first_address, end = first + layout->length;
  const uint64_t from = settings.checksum_from_given ? settings.checksum_from : first;
  const uint64_t to = settings.checksum_to_given ? settings.checksum_to : at >= from ? at : end;
  const char* name = settings.input_name;
  if (to <= from) {
    convert_refuse(program.name, name, "the checksum's range from 0x%llx up to 0x%llx is empty",
                   static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
    return false;
  }
  if (from < first || to > end) {
    convert_refuse(program.name, name,
                   "the checksum's range from 0x%llx up to 0x%llx reaches outside the image (0x%llx to 0x%llx)",
                   static_cast<unsigned long long>(from), static_cast<unsigned long long>(to),
                   static_cast<unsigned long long>(first), static_cast<unsigned long long>(end - 1));
    return false;
  }
  if (overlaps(at, width, from, to - from)) {
    convert_refuse(program.name, name,
                   "the checksum's range from 0x%llx up to 0x%llx holds the checksum's own bytes at 0x%llx",
                   static_cast<unsigned long long>(from), static_cast<unsigned long long>(to),
                   static_cast<unsigned long long>(at));
    return false;
  }
  if (const image_run* hole = skipped_within(*layout, from, to))
    return refuse_unknown_bytes(program, settings, "the checksum's range would cover", *hole);
  layout->checksum_from = from;
  layout->checksum_to = to;
  // Every byte before the checksum is summed on the way out; any other range
  // before the output opens.
  layout->checksum_known = !(from == first && to == at);
  return true;
}

// Where the checksum goes, checked against what the image holds there; it
// then takes its place among the runs (past the end it extends the padding,
// the last run, as if --pad-to had reached its address).
bool plan_checksum(const program_desc& program, const cli_settings& settings, const conversion& c,
                   image_layout* layout) {
  const char* input = settings.input_name;
  const uint64_t width = checksum_width(settings.checksum);
  const uint64_t end = layout->first_address + layout->length;
  const uint64_t at = settings.checksum_at_given ? settings.checksum_at : end;
  if (settings.checksum_at_given && at < layout->first_address) {
    std::fprintf(stderr, "%s: --checksum-at 0x%llx lies below the image's first address 0x%llx\n", program.name,
                 static_cast<unsigned long long>(at), static_cast<unsigned long long>(layout->first_address));
    return false;
  }
  if (const image_run* run = input_under(*layout, at, width))
    return refuse_checksum_on_input(program, settings, c, at, *run);
  // The gap's bytes on the device are not known where no record writes them.
  const uint64_t gap_start = uint64_t{settings.origin} + c.code.length;
  // With a range of its own the range's check below tells instead.
  const bool own_range = settings.checksum_from_given || settings.checksum_to_given;
  if (settings.skip_gap && !own_range && c.place.gap_length != 0 && at >= gap_start) {
    convert_refuse(program.name, input,
                   "--skip-gap cannot be used with a checksum over the gap (0x%llx to 0x%llx), whose bytes on the "
                   "device are not known",
                   static_cast<unsigned long long>(gap_start),
                   static_cast<unsigned long long>(gap_start + c.place.gap_length - 1));
    return false;
  }
  if (const image_run* hole = skipped_within(*layout, at, at + std::min<uint64_t>(width, UINT64_MAX - at)))
    return refuse_unknown_bytes(program, settings, "the checksum would lie in", *hole);
  if (!checksum_within_address_space(program, settings, *layout, at, width)) return false;
  if (at + width > end) {
    layout->runs.back().length += at + width - end;
    layout->length += at + width - end;
  }
  if (!plan_checksum_range(program, settings, at, width, layout)) return false;
  layout->checksum = settings.checksum;
  place_checksum(layout, at, static_cast<uint32_t>(width));
  return true;
}

// --- added inputs ----------------------------------------------------------------

// Where two inputs meet in the planning: the byte blocks their bytes are
// compared in.
struct image_painter {
  const program_desc& program;
  const cli_settings& settings;
  conversion* c;
  std::vector<image_run> runs;  // by address, none overlapping, none empty
};

// Whose bytes a run holds, for messages.
const char* input_of(const image_painter& p, const image_run& run) {
  return run.source == IMAGE_ADDED ? run.added->name : p.settings.input_name;
}

// n bytes of a run from `from` bytes in. A segment is read whole into memory
// first: where an added input overlaps the object's code or data (rare), its
// bytes are compared and it may be cut.
bool read_run(image_painter* p, const image_run& run, uint64_t from, uint8_t* buffer, size_t n) {
  switch (run.source) {
    case IMAGE_SEGMENT:
      if (!convert_hold_segment(p->program, p->c, run.segment == &p->c->code ? 0 : 1)) return false;
      std::memcpy(buffer, run.segment->bytes + run.offset + from, n);
      return true;
    case IMAGE_ADDED: return added_read(p->program, *run.added, run.offset + from, buffer, n);
    case IMAGE_FILL:
    case IMAGE_CHECKSUM: std::memset(buffer, run.fill, n); return true;
    case IMAGE_ZEROS: std::memset(buffer, 0, n); return true;
  }
  return true;
}

// Two inputs that hold different bytes at one address are refused unless
// the later may win: the message names both, what they share, and the first
// address where they differ with both bytes there.
bool compare_overlap(image_painter* p, const image_run& earlier, const image_run& later) {
  const uint64_t from = std::max(earlier.address, later.address);
  const uint64_t to = std::min(run_end(earlier), run_end(later));
  static uint8_t a[16 * 1024], b[16 * 1024];
  for (uint64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, sizeof a));
    if (!read_run(p, earlier, at - earlier.address, a, n) || !read_run(p, later, at - later.address, b, n))
      return false;
    if (std::memcmp(a, b, n) != 0) {
      size_t i = 0;
      while (a[i] == b[i]) ++i;
      std::fprintf(stderr,
                   "%s: %s and %s both hold 0x%08llX to 0x%08llX and differ at 0x%08llX (0x%02X in %s, 0x%02X in %s): "
                   "--overlap replace lets the later input win\n",
                   p->program.name, input_of(*p, earlier), input_of(*p, later), static_cast<unsigned long long>(from),
                   static_cast<unsigned long long>(to - 1), static_cast<unsigned long long>(at + i), a[i],
                   input_of(*p, earlier), b[i], input_of(*p, later));
      return false;
    }
    at += n;
  }
  return true;
}

// A run that the later one covers in part: what lies before and behind it.
// A segment that is cut is held in memory, where a part of it can be read.
bool cut_around(image_painter* p, const image_run& run, const image_run& later, std::vector<image_run>* out) {
  if (run.source == IMAGE_SEGMENT && !convert_hold_segment(p->program, p->c, run.segment == &p->c->code ? 0 : 1))
    return false;
  if (run.address < later.address) out->push_back(part_of(run, 0, later.address - run.address));
  if (run_end(run) > run_end(later)) {
    image_run after = part_of(run, run_end(later) - run.address, run_end(run) - run_end(later));
    after.starts_records = !p->settings.gap_fill_given;
    out->push_back(after);
  }
  return true;
}

// One stretch of an added input laid over the runs so far: the object's gap
// (fill) gives way to it, an input's bytes only where they are equal or the
// later input may win.
bool paint(image_painter* p, const image_run& later) {
  std::vector<image_run> runs;
  runs.reserve(p->runs.size() + 2);
  bool placed = false;
  for (const image_run& run : p->runs) {
    if (run_end(run) <= later.address || run.address >= run_end(later)) {
      if (!placed && run.address >= run_end(later)) {
        runs.push_back(later);
        placed = true;
      }
      runs.push_back(run);
      continue;
    }
    if (holds_input(run) && !p->settings.overlap_replace && !compare_overlap(p, run, later)) return false;
    const size_t before = runs.size();
    if (!cut_around(p, run, later, &runs)) return false;
    // The later run goes behind the part before it, ahead of the part behind.
    if (!placed) {
      const bool has_part_before = runs.size() > before && runs[before].address < later.address;
      runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(before + (has_part_before ? 1 : 0)), later);
      placed = true;
    }
  }
  if (!placed) runs.push_back(later);
  p->runs = std::move(runs);
  return true;
}

// The runs between the inputs that no input holds: the fill byte in a flat
// image; in the text formats no record (a skipped run) unless --gap-fill
// makes the image one run.
void fill_holes(const program_desc& program, const cli_settings& settings, std::vector<image_run>* runs) {
  std::vector<image_run> out;
  out.reserve(runs->size() * 2);
  for (const image_run& run : *runs) {
    if (!out.empty() && run_end(out.back()) < run.address) {
      image_run hole = fill_run(run.address - run_end(out.back()), settings.gap_fill, false,
                                program.holes_skipped && !settings.gap_fill_given);
      hole.address = run_end(out.back());
      out.push_back(hole);
    }
    out.push_back(run);
  }
  *runs = std::move(out);
}

// The object's runs with every added input laid over them, in command-line
// order, and the holes between them. The object's empty runs are dropped:
// they hold nothing, and every run must start where the one before ends.
bool add_inputs(const program_desc& program, const cli_settings& settings, conversion* c, image_layout* layout) {
  image_painter p{program, settings, c, {}};
  for (const image_run& run : layout->runs) {
    if (run.length != 0) p.runs.push_back(run);
  }
  for (const auto& input : c->added) {
    for (const record_piece& piece : input->records.pieces) {
      image_run run;
      run.address = piece.address;
      run.length = piece.length;
      run.source = IMAGE_ADDED;
      run.added = input.get();
      run.offset = piece.stored_at;
      run.starts_records = !settings.gap_fill_given;
      if (!paint(&p, run)) return false;
    }
  }
  fill_holes(program, settings, &p.runs);
  if (!p.runs.empty()) p.runs.front().starts_records = true;
  layout->runs = std::move(p.runs);
  layout->first_address = layout->runs.empty() ? settings.origin : layout->runs.front().address;
  layout->length = layout->runs.empty() ? 0 : run_end(layout->runs.back()) - layout->first_address;
  return true;
}

// The padding reaches from the image's end up to the --pad-to address; an
// image that reaches it already gets none. With an added input the address
// is judged against the image's first address, which may lie below the
// origin.
bool add_padding(const program_desc& program, const cli_settings& settings, image_layout* layout) {
  if (!settings.added.empty() && settings.pad_to_given && settings.pad_to < layout->first_address) {
    std::fprintf(stderr,
                 "%s: --pad-to 0x%llx lies below the image's first address 0x%llx; it takes an address, not a size\n",
                 program.name, static_cast<unsigned long long>(settings.pad_to),
                 static_cast<unsigned long long>(layout->first_address));
    return false;
  }
  const uint64_t end = layout->first_address + layout->length;
  add_run(layout, fill_run(settings.pad_to > end ? settings.pad_to - end : 0, settings.gap_fill, false, false));
  return true;
}

// The object's runs from the placed module and the options: code, gap,
// data and tail.
image_layout image_describe(const cli_settings& settings, const conversion& c) {
  image_layout layout;
  layout.first_address = settings.origin;
  // With --gap-fill nothing in the image is a hole: one run of records.
  const bool one_run = settings.gap_fill_given;
  add_run(&layout, segment_run(c.code, true));
  add_run(&layout, fill_run(c.place.gap_length, settings.gap_fill, !one_run, settings.skip_gap));
  add_run(&layout, segment_run(c.data, !one_run));
  image_run tail;
  tail.length = c.tail_length;
  tail.source = IMAGE_ZEROS;
  tail.starts_records = false;
  add_run(&layout, tail);
  layout.checksum_big_endian = settings.checksum_big_endian;
  layout.reverse_bytes = settings.reverse_bytes;
  layout.lanes = settings.interleave;
  layout.lane_byte = settings.interleave_byte;
  layout.lane_width = settings.interleave_width;
  return layout;
}

// Reversed or cut into a lane, a text image is one run of records: a hole
// between inputs would need bytes that nobody gave.
bool steps_cover_known_bytes(const program_desc& program, const cli_settings& settings, const image_layout& layout) {
  if (!layout.one_stretch()) return true;
  const image_run* hole = skipped_within(layout, layout.first_address, layout.first_address + layout.length);
  if (hole == nullptr) return true;
  return refuse_unknown_bytes(program, settings,
                              settings.reverse_bytes != 0 ? "--reverse-bytes would cover" : "--interleave would cover",
                              *hole);
}

// What the walk and the counting rely on: the runs follow each other with
// no hole and no overlap from the first address, and their lengths add up
// to the image's. Checked once the image is planned, so that a fault in
// the planning ends the run with a message instead of a wrong image.
bool runs_adjoin(const program_desc& program, const cli_settings& settings, const image_layout& layout) {
  uint64_t address = layout.first_address;
  for (const image_run& run : layout.runs) {
    if (run.address != address) {
      convert_refuse(program.name, settings.input_name,
                     "internal error: a run of the image starts at 0x%llx, not at 0x%llx",
                     static_cast<unsigned long long>(run.address), static_cast<unsigned long long>(address));
      return false;
    }
    address += run.length;
  }
  if (address - layout.first_address == layout.length) return true;
  convert_refuse(program.name, settings.input_name, "internal error: the image's runs hold 0x%llx bytes, not 0x%llx",
                 static_cast<unsigned long long>(address - layout.first_address),
                 static_cast<unsigned long long>(layout.length));
  return false;
}

}  // namespace

bool image_plan_steps(const program_desc& program, const cli_settings& settings, conversion* c) {
  c->image = image_describe(settings, *c);
  if (!c->added.empty() && !add_inputs(program, settings, c, &c->image)) return false;
  if (!add_padding(program, settings, &c->image)) return false;
  if (settings.checksum != CHECKSUM_NONE && !plan_checksum(program, settings, *c, &c->image)) return false;
  if (!runs_adjoin(program, settings, c->image)) return false;
  if (!steps_cover_known_bytes(program, settings, c->image)) return false;
  const uint64_t length = c->image.length;
  const uint64_t first = c->image.first_address;
  if (settings.reverse_bytes != 0 && length % settings.reverse_bytes != 0) {
    convert_refuse(
        program.name, settings.input_name,
        "the image of %llu bytes (0x%llx) is not a whole number of groups of --reverse-bytes %u (pad it with --pad-to)",
        static_cast<unsigned long long>(length), static_cast<unsigned long long>(length), settings.reverse_bytes);
    return false;
  }
  c->image.written_address = first;
  c->image.written_length = length;
  if (settings.interleave != 0) {
    // The lane's addresses come from the whole image's, which must be
    // addresses themselves.
    if (convert_check_address_space(program, settings.input_name, first, length, "")) return false;
    const uint64_t n = settings.interleave;
    const uint64_t rest = length % n;
    c->image.written_address = first / n;
    c->image.written_length = length / n * settings.interleave_width;
    if (rest > settings.interleave_byte)
      c->image.written_length += std::min<uint64_t>(settings.interleave_width, rest - settings.interleave_byte);
  }
  return true;
}

namespace {

// The checksum's range summed from the runs as they lie, before any step:
// each run's part within [from, to) is summed, a run wholly outside it is
// not read, and the walk ends at `to`.
struct range_summer {
  const program_desc& program;
  const conversion& c;
  uint64_t from, to;
  uint64_t address;
  checksum_state sum;
  bool failed = false;

  // The part of n bytes from the current address that lies in the range:
  // how far in it starts, and how long it is.
  uint64_t skip_to_range() const { return address < from ? from - address : 0; }
  uint64_t in_range(uint64_t n) const {
    const uint64_t start = address + std::min(skip_to_range(), n), end = std::min(address + n, to);
    return end > start ? end - start : 0;
  }

  void bytes(const uint8_t* p, uint64_t n) {
    if (uint64_t k = in_range(n)) checksum_update(&sum, p + skip_to_range(), static_cast<size_t>(k));
    address += n;
  }
  void zeros(uint64_t n) { fill(0, n); }
  void fill(uint8_t byte, uint64_t n) {
    if (uint64_t k = in_range(n)) image_sum_fill(&sum, byte, k);
    address += n;
  }
  bool segment(const image_segment& s, checksum_state*) {
    if (in_range(s.length) == 0) {
      address += s.length;
      return true;
    }
    if (s.bytes != nullptr) {
      bytes(s.bytes, s.length);
      return true;
    }
    segment_reader reader = segment_reader_begin(s);
    for (uint64_t done = 0; done < s.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(s.length - done, sizeof image_block));
      if (!segment_reader_next(program, c, &reader, image_block, n)) return false;
      bytes(image_block, n);
      done += n;
    }
    return true;
  }
  bool added(const added_input& input, uint64_t offset, uint64_t length, checksum_state*) {
    for (uint64_t done = 0; done < length;) {
      const uint64_t n = std::min<uint64_t>(length - done, sizeof image_block);
      if (in_range(n) == 0) {
        address += n;
      } else {
        if (!added_read(program, input, offset + done, image_block, static_cast<size_t>(n))) return false;
        bytes(image_block, n);
      }
      done += n;
    }
    return true;
  }
  void skip(uint64_t n) { address += n; }
  void stretch() {}
  bool stopped() const { return address >= to; }
};

}  // namespace

bool image_sum_checksum_range(const program_desc& program, conversion& c) {
  image_layout& image = c.image;
  if (image.checksum == CHECKSUM_NONE || !image.checksum_known) return true;
  // The image's runs without its steps; the checksum's own bytes lie outside
  // the range, so any stand-in does.
  image_layout plain;
  plain.runs = image.runs;
  plain.first_address = image.first_address;
  plain.length = image.length;
  for (image_run& run : plain.runs) {
    if (run.source == IMAGE_CHECKSUM) run.source = IMAGE_FILL;
  }
  range_summer summer{
      program, c, image.checksum_from, image.checksum_to, image.first_address, checksum_begin(image.checksum)};
  if (!image_walk_layout(program, c, plain, 1, &summer)) return false;
  image.checksum_value = checksum_value(summer.sum);
  return true;
}
