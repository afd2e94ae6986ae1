#include "support/number.h"

report_function report_hook = nullptr;

void set_report_hook(report_function hook) { report_hook = hook; }

int radix_letter(int) { return 0; }  // TODO

int64_t read_number(const char*, bool* error) {  // TODO
  *error = true;
  return 0;
}
