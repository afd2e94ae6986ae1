// placeholder
const char obj_magic[7] = "KELMO2";
int obj_errno = 0;
