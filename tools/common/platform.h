// What differs between the systems the programs are built for (POSIX and
// Windows through mingw-w64). Each rule lives here under a single #ifdef, so
// that the conversion code reads the same everywhere.
#pragma once

#include <cstdio>
#include <string_view>

// The name a program was started under, as the kelcom test compares it. On
// POSIX base_name of the path (only '/' separates). On Windows the text
// after the last backslash, '/' or ':', less a trailing ".exe" in any case,
// so that C:\tools\KELCOM.EXE is kelcom as well.
std::string_view platform_program_name(std::string_view path);

// Makes a standard stream carry bytes unchanged. Windows opens stdin and
// stdout in text mode, which would turn LF into CR LF in an object written
// to standard output; elsewhere there is nothing to do.
void platform_binary_stream(FILE* stream);
