// kelhex: one KELMO object to Intel HEX text. kelhex_run is the whole program
// short of process exit: it returns the exit status.
#pragma once

int kelhex_run(int argc, const char* const* argv);
