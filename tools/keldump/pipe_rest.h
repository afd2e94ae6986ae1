// What a pipe gives behind the object, which the dump counts before it
// shows it: read on from the input past what the stream holds, and kept
// until the input ends (a long run of one value as a run, other bytes in a
// store that moves to a scratch file once they are many), so that their
// count costs no memory however many they are.
//
//   keldump_kept_bytes k;
//   do { ... keldump_keep(&k, block) ... } while (keldump_read_on(input, &block) && !block.empty());
//   keldump_keep_end(&k);   // k.store holds them all, k.store.size of them
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "system/byte_store.h"

struct platform_input;

// The bytes kept so far: in the store, and the run that ends them held
// back, as it may go on in the next bytes.
struct keldump_kept_bytes {
  byte_store store;
  uint8_t run_value = 0;
  uint64_t run_count = 0;
};

// Keeps the bytes behind those kept before; false on the store's error.
bool keldump_keep(keldump_kept_bytes* k, std::span<const uint8_t> bytes);
// The run held back into the store, and the store finished, to be read
// from its start; false on the store's error.
bool keldump_keep_end(keldump_kept_bytes* k);

// Bytes read on from the input, into `into`, which is left empty at the end
// of the input; false (obj_errno) when the read fails.
bool keldump_read_on(platform_input* input, std::vector<uint8_t>* into);
