#include "kelvmem/vmem_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/record_text.h"

namespace {

// What the options make of the words.
struct vmem_layout {
  uint32_t width = 1;  // bytes per word
  bool big_endian = false;
  uint64_t base = 0;       // the address of word 0
  uint32_t per_line = 16;  // words per line
  bool crlf = false;
};

vmem_layout layout_of(const cli_settings& settings) {
  vmem_layout l;
  l.width = settings.word_width;
  l.big_endian = settings.word_big_endian;
  l.base = settings.base;
  l.per_line = settings.words_per_line != 0 ? settings.words_per_line : std::max<uint32_t>(1, 16 / l.width);
  l.crlf = record_crlf(settings);
  return l;
}

// A stretch of written bytes between holes.
struct vmem_stretch {
  uint64_t address = 0;
  uint64_t length = 0;
};

// The stretches, from the walk's counting mode: only a hole (a skipped run)
// ends one; the records' own stretches (the data behind the code) go on.
std::vector<vmem_stretch> stretches_of(const conversion& c) {
  struct collector {
    uint64_t address;
    std::vector<vmem_stretch> out;
    bool open = false;
    void bytes(const uint8_t*, uint64_t n) {
      if (!open) out.push_back({address, 0});
      open = true;
      out.back().length += n;
      address += n;
    }
    void skip(uint64_t n) {
      if (n == 0) return;  // an empty gap left out is no hole
      open = false;
      address += n;
    }
    void stretch() {}
  };
  collector collect{c.image.written_address, {}};
  image_count(c.image, &collect);
  return collect.out;
}

constexpr uint64_t line_end_size(bool crlf) { return crlf ? 2 : 1; }

// An "@" line: '@', eight digits, the line end.
constexpr uint64_t address_line_size(bool crlf) { return 9 + line_end_size(crlf); }

// The characters of `words` words cut into lines.
uint64_t words_size(const vmem_layout& l, uint64_t words) {
  if (words == 0) return 0;
  const uint64_t lines = (words + l.per_line - 1) / l.per_line;
  return words * 2 * l.width + (words - lines) + lines * line_end_size(l.crlf);
}

// A byte's two digits and the blank behind them, as one four-byte store.
struct byte_word_table {
  char word[256][4];
};
constexpr byte_word_table make_byte_words() {
  byte_word_table t{};
  for (int b = 0; b < 256; ++b) {
    t.word[b][0] = RECORD_PAIRS.pair[b][0];
    t.word[b][1] = RECORD_PAIRS.pair[b][1];
    t.word[b][2] = ' ';
  }
  return t;
}
constexpr byte_word_table BYTE_WORDS = make_byte_words();

// n words of one byte, a blank between them: two words a store of eight
// characters (the six of "HH HH " and two that the next store or the line
// end overwrites), nearly all of a byte-wide memory. Returns the end, behind
// the last word's digits.
inline char* put_byte_words(char* p, const uint8_t* bytes, uint32_t n) {
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2, p += 6) {
    uint32_t first, second;
    std::memcpy(&first, BYTE_WORDS.word[bytes[i]], 4);
    std::memcpy(&second, BYTE_WORDS.word[bytes[i + 1]], 4);
    // The characters in memory order on a little-endian processor; elsewhere
    // the same shifts the other way.
    const uint64_t both = std::endian::native == std::endian::little ? uint64_t{first} | uint64_t{second} << 24
                                                                     : uint64_t{first} << 32 | uint64_t{second} << 8;
    std::memcpy(p, &both, 8);
  }
  for (; i < n; ++i, p += 3) std::memcpy(p, BYTE_WORDS.word[bytes[i]], 4);
  return p - 1;
}

struct vmem_stream {
  record_output text;
  vmem_layout layout;
  uint64_t address = 0;      // of the next byte
  bool need_address = true;  // an "@" line is due before the next word
  uint32_t on_line = 0;      // words on the current line
  uint8_t word[16] = {};
  uint32_t in_word = 0;  // bytes of a word that the next bytes finish

  // One word's digits, its most significant byte first.
  char* put_word(char* p, const uint8_t* bytes) const {
    const uint32_t w = layout.width;
    if (layout.big_endian || w == 1) {
      for (uint32_t i = 0; i < w; ++i) p = record_put_pair(p, bytes[i]);
    } else {
      for (uint32_t i = w; i-- > 0;) p = record_put_pair(p, bytes[i]);
    }
    return p;
  }

  void end_line() {
    if (on_line == 0) return;
    text.used_up_to(record_put_line_end(text.room(2), layout.crlf));
    on_line = 0;
  }

  void address_line() {
    end_line();
    char* p = text.room(12);
    const uint64_t index = (address - layout.base) / layout.width;
    *p++ = '@';
    for (int shift = 24; shift >= 0; shift -= 8) p = record_put_pair(p, static_cast<uint8_t>(index >> shift));
    text.used_up_to(record_put_line_end(p, layout.crlf));
    need_address = false;
  }

  // One word, where a line may already hold others.
  void one_word(const uint8_t* bytes) {
    if (need_address) address_line();
    if (on_line == layout.per_line) end_line();
    char* p = text.room(2 * 16 + 1);
    if (on_line != 0) *p++ = ' ';
    text.used_up_to(put_word(p, bytes));
    ++on_line;
    address += layout.width;
  }

  // Whole lines of words straight from the bytes, many at a time into the
  // buffer: nearly all of a large image. Returns the bytes taken.
  uint64_t whole_lines(const uint8_t* bytes, uint64_t n) {
    const uint64_t line_bytes = uint64_t{layout.per_line} * layout.width;
    const size_t line_size = static_cast<size_t>(words_size(layout, layout.per_line));
    uint64_t lines = n / line_bytes, taken = 0;
    while (lines > 0 && !text.failed) {
      // Two characters more than the lines: a byte word's last store reaches
      // two past its blank.
      char* p = text.room(line_size + 2);
      uint64_t batch = std::min<uint64_t>((text.room_left() - 2) / line_size, lines);
      for (uint64_t l = 0; l < batch; ++l) {
        if (layout.width == 1) {
          p = put_byte_words(p, bytes, layout.per_line);
          bytes += layout.per_line;
        } else {
          for (uint32_t i = 0; i < layout.per_line; ++i, bytes += layout.width) {
            if (i != 0) *p++ = ' ';
            p = put_word(p, bytes);
          }
        }
        p = record_put_line_end(p, layout.crlf);
      }
      text.used_up_to(p);
      lines -= batch;
      taken += batch * line_bytes;
    }
    address += taken;
    return taken;
  }

  // The walk hands its bytes here.
  void bytes(const uint8_t* p, uint64_t n) {
    while (n > 0 && !text.failed) {
      if (in_word != 0 || n < layout.width) {
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(layout.width - in_word, n));
        std::copy(p, p + take, word + in_word);
        in_word += take;
        p += take;
        n -= take;
        if (in_word == layout.width) {
          in_word = 0;
          one_word(word);
        }
        continue;
      }
      if (need_address) address_line();
      if (on_line == layout.per_line) end_line();
      if (on_line == 0) {
        const uint64_t taken = whole_lines(p, n);
        p += taken;
        n -= taken;
        if (n < layout.width) continue;
      }
      one_word(p);
      p += layout.width;
      n -= layout.width;
    }
  }
  void zeros(uint64_t n) {
    for (uint64_t done = 0; done < n && !text.failed;) {
      uint64_t piece = std::min<uint64_t>(n - done, sizeof output_zero_block);
      bytes(output_zero_block, piece);
      done += piece;
    }
  }
  // A hole: the next word's address is told again.
  void skip(uint64_t n) {
    if (n == 0) return;  // an empty gap left out is no hole
    end_line();
    need_address = true;
    address += n;
  }
  void stretch() {}
  bool stopped() const { return text.failed; }
};

}  // namespace

uint64_t vmem_image_size(const cli_settings& settings, const conversion& c) {
  const vmem_layout l = layout_of(settings);
  uint64_t size = 0;
  for (const vmem_stretch& s : stretches_of(c)) size += address_line_size(l.crlf) + words_size(l, s.length / l.width);
  return size;
}

int vmem_image_check(const program_desc& program, const cli_settings& settings, const conversion& c) {
  if (int status = record_check_written(program, settings, c)) return status;
  const vmem_layout l = layout_of(settings);
  const char* name = settings.input_name;
  if (l.base % l.width != 0) {
    convert_refuse(program.name, name, "--base 0x%08llX is not a multiple of the word width %u",
                   static_cast<unsigned long long>(l.base), l.width);
    return 1;
  }
  if (c.image.written_length != 0 && c.image.written_address < l.base) {
    convert_refuse(program.name, name, "the %s first address 0x%08llX lies below --base 0x%08llX",
                   settings.interleave != 0 ? "lane's" : "image's",
                   static_cast<unsigned long long>(c.image.written_address), static_cast<unsigned long long>(l.base));
    return 1;
  }
  for (const vmem_stretch& s : stretches_of(c)) {
    const auto first = static_cast<unsigned long long>(s.address), last = first + s.length - 1;
    if (s.address % l.width != 0) {
      convert_refuse(program.name, name,
                     "the stretch 0x%08llX to 0x%08llX starts inside a %u-byte word (-o and -p move the code and data, "
                     "--add-binary takes the address of its file)",
                     first, last, l.width);
      return 1;
    }
    if (s.length % l.width != 0) {
      convert_refuse(program.name, name,
                     "the stretch 0x%08llX to 0x%08llX of %llu bytes is not a whole number of %u-byte words (--pad-to "
                     "pads the image's end, -p aligns the data behind the code)",
                     first, last, static_cast<unsigned long long>(s.length), l.width);
      return 1;
    }
  }
  return 0;
}

output_result vmem_image_write(const program_desc& program, const cli_settings& settings, const conversion& c,
                               output_file* out) {
  // vmem_image_check has kept every stretch on whole words from the base.
  vmem_stream stream;
  stream.text.out = out;
  stream.layout = layout_of(settings);
  stream.address = c.image.written_address;
  if (!image_walk(program, c, stream.layout.width, &stream)) return OUTPUT_READ_FAILED;
  stream.end_line();
  stream.text.flush();
  return stream.text.failed ? OUTPUT_WRITE_FAILED : OUTPUT_WRITTEN;
}
