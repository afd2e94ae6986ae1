#include "kelbin/kelbin.h"

#include "kelbin/flat_image.h"

namespace {

// A DOS COM program is loaded behind the 256-byte PSP.
constexpr uint32_t COM_ORIGIN = 0x100;

}  // namespace

const program_desc KELBIN_PROGRAM = {
    "kelbin",
    "Usage: kelbin [-o relocation-origin] [-p segment-alignment] input-file  output-file\n"
    "       kelcom [-p segment-alignment] input-file output-file\n",
    true,
    0,
    "kelcom",
    COM_ORIGIN,
    false,
    flat_image_size,
    flat_image_write,
};
