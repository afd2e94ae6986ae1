// The image as every writer sees it: the runs of bytes it holds, at
// ascending addresses from the origin, each from one source, and the steps
// that change the bytes on their way out. It is computed once from the
// placed module and the options; the flat writer writes the runs as they
// are (a checksum alone summed beside them; walked where a step reverses
// or drops bytes), the text writers cut the walk into records, and every
// output's size comes from the same description. A feature of the image
// (what it holds, where, in which order) is a change here, never in a
// writer.
//
//   image_plan_steps(program, settings, &c);       // c.image, in convert_prepare
//   image_walk(program, c, block, &out);           // out.bytes(p, n) ...
//
// The runs are, in order: the code, the gap up to the aligned data (fill
// bytes), the data, kelbin's tail (zeros: it stands for the bss) and the
// padding up to --pad-to (fill bytes), with --checksum's bytes in the gap
// or the padding where they are stored. The steps come after the runs, in
// this order: the checksum is computed over the bytes before it, the bytes
// are reversed in groups of --reverse-bytes, and one lane of --interleave
// is kept.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/added_input.h"
#include "common/checksum.h"
#include "common/cli.h"
#include "common/convert.h"
#include "common/image_layout.h"
#include "common/segment_reader.h"
#include "system/output.h"

// The image described once, in c->image, which every writer then walks:
// its runs (the padding up to --pad-to included, so that its length is
// summed in one place) and where the steps put it, checked before the
// output opens: the checksum's place (not on code, data or the tail; past
// the end it extends the padding), a reversed image's length, a lane's
// address and length. False after the message.
bool image_plan_steps(const program_desc& program, const cli_settings& settings, conversion* c);

// --- the walk ------------------------------------------------------------------

// Where a segment still in the input file is read into, in blocks, and
// where the steps put the bytes they change.
inline uint8_t image_block[64 * 1024];
inline uint8_t image_stage[2][64 * 1024];

// The checksum's value as stored, in its byte order, in the first `width`
// of the four bytes; returns the width (1, 2 or 4). All four are filled, so
// that no compiler has to prove that the width stays within them.
inline uint32_t image_checksum_bytes(const image_layout& layout, uint32_t value, uint8_t bytes[4]) {
  const uint32_t width = checksum_width(layout.checksum);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t shift = 8 * (layout.checksum_big_endian ? (width - 1 - i) & 3 : i);
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
  return width;
}

// The report line of a stored checksum, as soon as its value is known.
inline void image_report_checksum(const conversion& c, const image_run& run, uint32_t value) {
  convert_report(c, "%s 0x%0*X stored at 0x%08llX\n", checksum_name(c.image.checksum), static_cast<int>(2 * run.length),
                 value, static_cast<unsigned long long>(run.address));
  convert_flush_report(c);
}

// The steps between the runs and the writer: they see the bytes in order
// and hand out what they make of them.
struct image_steps {
  const image_layout* layout = nullptr;
  checksum_state sum;
  bool summing = false;  // the checksum's bytes are still ahead
  uint8_t group[8] = {};
  uint32_t grouped = 0;   // bytes of a group of --reverse-bytes waiting for the rest
  uint64_t position = 0;  // bytes of the image (before the lane is kept) handed on

  explicit image_steps(const image_layout& l) : layout(&l), sum(checksum_begin(l.checksum)) {
    summing = l.checksum != CHECKSUM_NONE && !l.checksum_known;
  }

  // The checksum's bytes, once every byte before them went by (or its value
  // known before the walk, where it covers a range of its own).
  template <typename Out>
  void put_checksum(Out* out, uint32_t* value) {
    summing = false;
    *value = layout->checksum_known ? layout->checksum_value : checksum_value(sum);
    uint8_t bytes[4];
    reverse(bytes, image_checksum_bytes(*layout, *value, bytes), out);
  }

  template <typename Out>
  void put(const uint8_t* p, uint64_t n, Out* out) {
    if (summing) checksum_update(&sum, p, static_cast<size_t>(n));
    reverse(p, n, out);
  }

  // n zero bytes, never walked: the checksum follows them in about log2(n)
  // steps, and a reversed or laned run of zeros is zeros, which the writer
  // gets as a count (kelbin keeps them a hole).
  template <typename Out>
  void put_zeros(uint64_t n, Out* out) {
    if (summing) checksum_update_zeros(&sum, n);
    reverse_zeros(n, out);
  }

  // A group begun before the zeros is finished from them, as by any bytes;
  // whole groups of zeros reversed are zeros; the start of a group behind
  // them waits in the group for the bytes that finish it.
  template <typename Out>
  void reverse_zeros(uint64_t n, Out* out) {
    const uint32_t g = layout->reverse_bytes;
    if (g == 0) return lane_zeros(n, out);
    const uint64_t head = grouped != 0 ? std::min<uint64_t>(g - grouped, n) : 0;
    if (head != 0) reverse(output_zero_block, head, out);
    n -= head;
    const uint64_t whole = n / g * g;
    if (whole != 0) lane_zeros(whole, out);
    if (n != whole) reverse(output_zero_block, n - whole, out);
  }

  // The lane's share of n zeros from the current position.
  template <typename Out>
  void lane_zeros(uint64_t n, Out* out) {
    if (layout->lanes == 0) {
      if (n != 0) out->zeros(n);
      return;
    }
    const uint64_t kept = lane_bytes_before(position + n) - lane_bytes_before(position);
    position += n;
    if (kept != 0) out->zeros(kept);
  }

  // How many of the image's first p bytes lie in the lane.
  uint64_t lane_bytes_before(uint64_t p) const {
    const uint64_t lanes = layout->lanes, first = layout->lane_byte, width = layout->lane_width;
    const uint64_t k = p % lanes;
    return p / lanes * width + (k > first ? std::min(k - first, width) : 0);
  }

  // Groups of --reverse-bytes reversed, through the first stage.
  template <typename Out>
  void reverse(const uint8_t* p, uint64_t n, Out* out) {
    const uint32_t g = layout->reverse_bytes;
    if (g == 0) return keep_lane(p, n, out);
    uint8_t* stage = image_stage[0];
    size_t used = 0;
    while (n > 0) {
      if (used + g > sizeof image_stage[0]) {
        keep_lane(stage, used, out);
        used = 0;
      }
      if (grouped != 0 || n < g) {
        uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(g - grouped, n));
        std::memcpy(group + grouped, p, take);
        grouped += take;
        p += take;
        n -= take;
        if (grouped < g) break;
        std::reverse_copy(group, group + g, stage + used);
        used += g;
        grouped = 0;
        continue;
      }
      uint64_t whole = std::min<uint64_t>(n / g, (sizeof image_stage[0] - used) / g);
      for (uint64_t i = 0; i < whole; ++i, p += g, used += g) std::reverse_copy(p, p + g, stage + used);
      n -= whole * g;
    }
    keep_lane(stage, used, out);
  }

  // The bytes of lane B of N, through the second stage: byte by byte up
  // to the next group's first byte, then group by group, then byte by byte
  // again for the start of a group that the next bytes finish.
  template <typename Out>
  void keep_lane(const uint8_t* p, uint64_t n, Out* out) {
    if (layout->lanes == 0) {
      if (n != 0) out->bytes(p, n);
      return;
    }
    const uint64_t lanes = layout->lanes;
    size_t used = 0;
    uint64_t k = position % lanes;
    position += n;
    uint64_t i = 0;
    for (; i < n && k != 0; ++i) {
      keep_if_in_lane(k, p[i], &used, out);
      if (++k == lanes) k = 0;
    }
    i += keep_whole_groups(p + i, n - i, &used, out);
    for (; i < n; ++i, ++k) keep_if_in_lane(k, p[i], &used, out);
    if (used != 0) out->bytes(image_stage[1], used);
  }

  // A byte at place k of its group, staged where k lies in the lane. Only
  // the ends of a block go byte by byte, so a plain test per byte is enough.
  template <typename Out>
  void keep_if_in_lane(uint64_t k, uint8_t byte, size_t* used, Out* out) {
    const uint64_t first = layout->lane_byte, width = layout->lane_width;
    if (k < first || k >= first + width) return;
    if (*used + 1 > sizeof image_stage[1]) {
      out->bytes(image_stage[1], *used);
      *used = 0;
    }
    image_stage[1][(*used)++] = byte;
  }

  // The lane's bytes of every whole group from p on, as many groups as the
  // stage holds at a time: a tight loop, since nearly every byte of a
  // large image passes here. Returns the bytes of p the groups took.
  template <typename Out>
  uint64_t keep_whole_groups(const uint8_t* p, uint64_t n, size_t* used, Out* out) {
    const uint64_t lanes = layout->lanes, first = layout->lane_byte, width = layout->lane_width;
    uint8_t* stage = image_stage[1];
    uint64_t i = 0;
    while (i + lanes <= n) {
      uint64_t groups = std::min<uint64_t>((n - i) / lanes, (sizeof image_stage[1] - *used) / width);
      if (groups == 0) {
        out->bytes(stage, *used);
        *used = 0;
        continue;
      }
      const uint8_t* from = p + i + first;
      uint8_t* to = stage + *used;
      if (width == 1) {
        for (uint64_t g = 0; g < groups; ++g) to[g] = from[g * lanes];
      } else {
        for (uint64_t g = 0; g < groups; ++g) std::memcpy(to + g * width, from + g * lanes, width);
      }
      *used += groups * width;
      i += groups * lanes;
    }
    return i;
  }
};

// Whether run i starts a stretch of records: the first, one that says so,
// a skipped one and the one behind it. Reversed or cut into a lane, the
// image is one stretch.
inline bool image_starts_stretch(const image_layout& layout, size_t i) {
  if (layout.one_stretch()) return i == 0;
  const image_run& run = layout.runs[i];
  return i == 0 || run.starts_records || run.skipped || layout.runs[i - 1].skipped;
}

// A writer that takes whole runs where no step changes their bytes: a
// segment it writes itself (kelbin copies one inside the kernel), summed
// into *sum where a checksum is ahead (sum null otherwise); an added input's
// run (n bytes from offset), likewise; false when the input could not be
// read (reported); and a run of one byte, which it may leave a hole.
template <typename Out>
concept image_takes_whole_runs = requires(Out* out, const image_segment& s, const added_input& a, checksum_state* sum,
                                          uint8_t byte, uint64_t n) {
  { out->segment(s, sum) } -> std::same_as<bool>;
  { out->added(a, n, n, sum) } -> std::same_as<bool>;
  out->fill(byte, n);
};

// The sum of n bytes of one value: zeros in about log2(n) steps, any other
// byte from the fill block.
inline void image_sum_fill(checksum_state* sum, uint8_t byte, uint64_t n) {
  if (byte == 0) return checksum_update_zeros(sum, n);
  const uint8_t* block = output_fill_block(byte);
  for (uint64_t done = 0; done < n;) {
    uint64_t piece = std::min<uint64_t>(n - done, sizeof output_zero_block);
    checksum_update(sum, block, static_cast<size_t>(piece));
    done += piece;
  }
}

// What the walk carries from run to run.
template <typename Out>
struct image_walk_state {
  const program_desc& program;
  const conversion& c;
  const image_layout& layout;
  uint64_t block;  // segments still in the input are read in multiples of it
  Out* out;
  image_steps steps;
  bool stepping;    // layout.has_steps(), asked once and not for every block
  bool whole_runs;  // the writer takes whole runs: no step but the checksum, summed beside them
};

// Bytes of a run on their way out: through the steps where there are any,
// else straight to the writer, which is what nearly every run does.
template <typename Out>
void image_walk_pass(image_walk_state<Out>* w, const uint8_t* p, uint64_t n) {
  if (w->stepping) {
    w->steps.put(p, n, w->out);
  } else {
    w->out->bytes(p, n);
  }
}

// A run of one byte, from the shared fill block: no run, however long, costs
// more memory than the block. Zeros through the steps are handed on as a
// count, never walked.
template <typename Out>
void image_walk_fill(image_walk_state<Out>* w, uint8_t byte, uint64_t length) {
  if constexpr (image_takes_whole_runs<Out>) {
    if (w->whole_runs) {
      if (w->steps.summing) image_sum_fill(&w->steps.sum, byte, length);
      return w->out->fill(byte, length);
    }
  }
  if (byte == 0 && w->stepping) return w->steps.put_zeros(length, w->out);
  const uint8_t* fill_block = output_fill_block(byte);
  const uint64_t most = sizeof output_zero_block / w->block * w->block;
  for (uint64_t done = 0; done < length && !w->out->stopped();) {
    uint64_t n = std::min(length - done, most);
    image_walk_pass(w, fill_block, n);
    done += n;
  }
}

// A segment from memory where the module holds it, else read from the
// input in blocks; false when the input could not be read (reported). A
// part of a segment (an added input replaced the rest) is always in memory.
template <typename Out>
bool image_walk_segment(image_walk_state<Out>* w, const image_run& run) {
  image_segment s = *run.segment;
  if (run.offset != 0 || run.length != s.length) {
    s.bytes += run.offset;
    s.length = static_cast<uint32_t>(run.length);
  }
  if constexpr (image_takes_whole_runs<Out>) {
    if (w->whole_runs) return w->out->segment(s, w->steps.summing ? &w->steps.sum : nullptr);
  }
  if (s.bytes != nullptr) {
    image_walk_pass(w, s.bytes, s.length);
    return true;
  }
  segment_reader reader = segment_reader_begin(s);
  const uint64_t most = sizeof image_block / w->block * w->block;
  for (uint64_t done = 0; done < s.length && !w->out->stopped();) {
    uint64_t n = std::min<uint64_t>(s.length - done, most);
    if (!segment_reader_next(w->program, w->c, &reader, image_block, static_cast<size_t>(n))) return false;
    image_walk_pass(w, image_block, n);
    done += n;
  }
  return true;
}

// An added input's run: whole to a writer that takes it so (kelbin copies a
// binary file inside the kernel), else read in blocks.
template <typename Out>
bool image_walk_added(image_walk_state<Out>* w, const image_run& run) {
  if constexpr (image_takes_whole_runs<Out>) {
    if (w->whole_runs)
      return w->out->added(*run.added, run.offset, run.length, w->steps.summing ? &w->steps.sum : nullptr);
  }
  const uint64_t most = sizeof image_block / w->block * w->block;
  for (uint64_t done = 0; done < run.length && !w->out->stopped();) {
    uint64_t n = std::min<uint64_t>(run.length - done, most);
    if (!added_read(w->program, *run.added, run.offset + done, image_block, static_cast<size_t>(n))) return false;
    image_walk_pass(w, image_block, n);
    done += n;
  }
  return true;
}

// The checksum's bytes, and its report line as soon as its value is known.
template <typename Out>
void image_walk_checksum(image_walk_state<Out>* w, const image_run& run) {
  uint32_t value = 0;
  w->steps.put_checksum(w->out, &value);
  image_report_checksum(w->c, run, value);
}

// One run that is not skipped, by its source; false as image_walk_segment.
template <typename Out>
bool image_walk_run(image_walk_state<Out>* w, const image_run& run) {
  switch (run.source) {
    case IMAGE_SEGMENT: return image_walk_segment(w, run);
    case IMAGE_ADDED: return image_walk_added(w, run);
    case IMAGE_FILL: image_walk_fill(w, run.fill, run.length); break;
    case IMAGE_ZEROS: image_walk_fill(w, 0, run.length); break;
    case IMAGE_CHECKSUM: image_walk_checksum(w, run); break;
  }
  return true;
}

// The longest block the walk takes: fill runs go out, and segments still in
// the input are read, in multiples of the block from blocks of this size
// (a longer one would make every step 0 bytes long and the walk endless).
inline constexpr uint64_t IMAGE_WALK_LONGEST_BLOCK = sizeof image_block;
static_assert(sizeof output_zero_block == IMAGE_WALK_LONGEST_BLOCK);

// Hands the image's bytes (c.image), as written, to out in order:
// out->bytes(p, n) in blocks of any length, out->zeros(n) for n zero bytes
// that a step let through (a run of zeros is never walked through the
// steps), out->skip(n) for a skipped run, and out->stretch() where the
// records of a stretch end (before the next one, and at the end). Where no
// step changes the bytes, they come straight from the module or the fill
// block, and a writer that takes whole runs (image_takes_whole_runs) gets
// each segment and fill as one out->segment or out->fill, the checksum
// summed beside them; segments still in the input are read in blocks of a
// multiple of `block`, 1 to IMAGE_WALK_LONGEST_BLOCK. The walk ends as soon as
// out->stopped() (a write failed: nothing more can be written). The
// checksum's report line goes on c.report. False when the input could not
// be read or the block is out of range (reported).
//
// The walk's block and stages (image_block, image_stage) are shared: one walk
// at a time. A walk started while another is under way (from one of its
// sinks) is refused with a message, as a block out of range is.
inline bool image_walking = false;

template <typename Out>
bool image_walk_runs(image_walk_state<Out>* w) {
  const image_layout& layout = w->layout;
  for (size_t i = 0; i < layout.runs.size() && !w->out->stopped(); ++i) {
    const image_run& run = layout.runs[i];
    if (i != 0 && image_starts_stretch(layout, i)) w->out->stretch();
    if (run.skipped) {
      w->out->skip(run.length);
      continue;
    }
    if (!image_walk_run(w, run)) return false;
  }
  w->out->stretch();
  return true;
}

// The walk over a layout of its own (the checksum's range is summed over the
// image without its steps).
template <typename Out>
bool image_walk_layout(const program_desc& program, const conversion& c, const image_layout& layout, uint64_t block,
                       Out* out) {
  if (block == 0 || block > IMAGE_WALK_LONGEST_BLOCK) {
    convert_refuse(program.name, c.input_name, "the image cannot be walked in blocks of %llu bytes (1 to %llu)",
                   static_cast<unsigned long long>(block), static_cast<unsigned long long>(IMAGE_WALK_LONGEST_BLOCK));
    return false;
  }
  if (image_walking) {
    convert_refuse(program.name, c.input_name, "the image cannot be walked while another walk is under way");
    return false;
  }
  image_walking = true;
  const bool whole_runs = image_takes_whole_runs<Out> && !layout.one_stretch();
  image_walk_state<Out> w{program, c, layout, block, out, image_steps(layout), layout.has_steps(), whole_runs};
  const bool walked = image_walk_runs(&w);
  image_walking = false;
  return walked;
}

template <typename Out>
bool image_walk(const program_desc& program, const conversion& c, uint64_t block, Out* out) {
  return image_walk_layout(program, c, c.image, block, out);
}

// The walk in its counting mode, which every output's size comes from: the
// same runs, stretches and skips as image_walk hands over, each run's bytes
// as a count (out->bytes(nullptr, n)) and none of them read. Reversed or
// cut into a lane, the image is one stretch of what is written.
template <typename Out>
void image_count(const image_layout& layout, Out* out) {
  if (layout.one_stretch()) {
    if (layout.written_length != 0) out->bytes(nullptr, layout.written_length);
    return out->stretch();
  }
  for (size_t i = 0; i < layout.runs.size(); ++i) {
    const image_run& run = layout.runs[i];
    if (i != 0 && image_starts_stretch(layout, i)) out->stretch();
    if (run.skipped) {
      out->skip(run.length);
    } else if (run.length != 0) {
      out->bytes(nullptr, run.length);
    }
  }
  out->stretch();
}

// Where the checksum covers a range other than every byte before it, its
// value is summed over that range now, before the output opens, from the
// image's bytes as the steps find them. False when an input could not be
// read (reported).
bool image_sum_checksum_range(const program_desc& program, conversion& c);
