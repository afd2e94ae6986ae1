// The lines of a description, read in blocks so that a description of any
// size costs the longest line and a block, never the whole text.
#include <cerrno>
#include <cstring>

#include "kelmk/kelmk.h"

namespace {

void close_stream(kelmk_text* text) {
  if (text->stream) std::fclose(text->stream);
  text->stream = nullptr;
}

bool start_again(kelmk_text* text) {
  close_stream(text);
  text->stream = text->reopen(text->source);
  text->taken = text->filled = 0;
  text->stream_ended = false;
  text->offset = 0;
  if (text->stream) return true;
  text->error = errno != 0 ? errno : EIO;
  return false;
}

// Moves what is left of the block to its start and reads behind it, growing
// the block when it is full: false when nothing more can be had.
bool read_more(kelmk_text* text) {
  if (text->stream_ended) return false;
  std::string& block = text->block;
  if (text->taken > 0) {
    std::memmove(block.data(), block.data() + text->taken, text->filled - text->taken);
    text->filled -= text->taken;
    text->taken = 0;
  }
  if (block.size() < text->block_size) block.resize(text->block_size);
  if (text->filled == block.size()) block.resize(block.size() * 2);
  size_t n = std::fread(block.data() + text->filled, 1, block.size() - text->filled, text->stream);
  text->filled += n;
  if (n == 0) {
    text->stream_ended = true;
    if (std::ferror(text->stream)) text->error = errno != 0 ? errno : EIO;
  }
  return n > 0;
}

bool memory_line(kelmk_text* text, std::string_view* line, uint64_t* line_offset) {
  std::string_view all = text->memory;
  if (text->offset >= all.size()) return false;
  size_t start = static_cast<size_t>(text->offset);
  size_t end = all.find('\n', start);
  if (end == std::string_view::npos) end = all.size();
  *line = all.substr(start, end - start);
  *line_offset = start;
  text->offset = end + 1;
  return true;
}

}  // namespace

void kelmk_text_from_memory(kelmk_text* text, std::string_view memory) {
  kelmk_text_close(text);
  text->memory = memory;
}

void kelmk_text_from_stream(kelmk_text* text, FILE* (*reopen)(void* source), void* source) {
  size_t block_size = text->block_size;
  kelmk_text_close(text);
  text->block_size = block_size;
  text->reopen = reopen;
  text->source = source;
  start_again(text);
}

void kelmk_text_close(kelmk_text* text) {
  close_stream(text);
  *text = kelmk_text{};
}

bool kelmk_text_line(kelmk_text* text, std::string_view* line, uint64_t* line_offset) {
  if (!text->reopen) return memory_line(text, line, line_offset);
  if (!text->stream) return false;
  size_t searched = 0;  // bytes behind `taken` known to hold no LF
  while (true) {
    size_t available = text->filled - text->taken;
    const char* start = text->block.data() + text->taken;
    const void* lf = std::memchr(start + searched, '\n', available - searched);
    size_t length = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : available;
    searched = available;
    // read_more keeps the unread bytes, moved to the block's start.
    if (lf || !read_more(text)) {
      if (!lf && (text->error != 0 || length == 0)) return false;
      *line = std::string_view(text->block.data() + text->taken, length);
      *line_offset = text->offset;
      size_t step = lf ? length + 1 : length;
      text->taken += step;
      text->offset += step;
      return true;
    }
  }
}

bool kelmk_text_seek(kelmk_text* text, uint64_t offset) {
  if (!text->reopen) {
    text->offset = offset;
    return true;
  }
  if (offset < text->offset && !start_again(text)) return false;
  while (text->offset < offset) {
    // Past the end: the text is shorter than it was (error stays 0).
    if (text->taken == text->filled && !read_more(text)) return false;
    uint64_t step = offset - text->offset;
    if (step > text->filled - text->taken) step = text->filled - text->taken;
    text->taken += static_cast<size_t>(step);
    text->offset += step;
  }
  return true;
}
