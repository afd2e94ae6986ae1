// The lines of a description, read once, in blocks, so that a description of
// any size costs the longest line and a block, never the whole text.
#include <cerrno>
#include <cstring>

#include "kelmk/kelmk.h"

namespace {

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

bool memory_line(kelmk_text* text, std::string_view* line) {
  std::string_view all = text->memory;
  if (text->offset >= all.size()) return false;
  size_t start = static_cast<size_t>(text->offset);
  size_t end = all.find('\n', start);
  if (end == std::string_view::npos) end = all.size();
  *line = all.substr(start, end - start);
  text->offset = end + 1;
  return true;
}

}  // namespace

void kelmk_text_from_memory(kelmk_text* text, std::string_view memory) {
  *text = kelmk_text{};
  text->memory = memory;
}

void kelmk_text_from_stream(kelmk_text* text, FILE* stream) {
  size_t block_size = text->block_size;
  *text = kelmk_text{};
  text->block_size = block_size;
  text->stream = stream;
}

bool kelmk_text_line(kelmk_text* text, std::string_view* line) {
  if (!text->stream) return memory_line(text, line);
  size_t searched = 0;  // bytes behind `taken` known to hold no LF
  while (true) {
    size_t available = text->filled - text->taken;
    const char* start = text->block.data() + text->taken;
    const void* lf = available > searched ? std::memchr(start + searched, '\n', available - searched) : nullptr;
    size_t length = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : available;
    searched = available;
    // read_more keeps the unread bytes, moved to the block's start.
    if (lf || !read_more(text)) {
      if (!lf && (text->error != 0 || length == 0)) return false;
      *line = std::string_view(text->block.data() + text->taken, length);
      size_t step = lf ? length + 1 : length;
      text->taken += step;
      text->offset += step;
      return true;
    }
  }
}

bool kelmk_text_peek(kelmk_text* text, size_t size, std::string_view* start) {
  if (!text->stream) {
    if (text->offset >= text->memory.size()) return false;
    *start = text->memory.substr(static_cast<size_t>(text->offset), size);
    return true;
  }
  while (text->filled - text->taken < size && read_more(text)) {
  }
  if (text->error != 0 || text->filled == text->taken) return false;
  size_t available = text->filled - text->taken;
  *start = std::string_view(text->block.data() + text->taken, available < size ? available : size);
  return true;
}
