// kelbin / kelcom: one KELMO object to a flat binary image (a DOS COM program
// when started as kelcom). kelbin_run is the whole program short of process
// exit: it returns the exit status.
#pragma once

int kelbin_run(int argc, const char* const* argv);
