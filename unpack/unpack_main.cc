// unpack: lists, tests and restores the members of packed files made by pack.
#include <cstdio>

#include "unpack/unpack_run.h"

int main(int argc, char** argv) { return unpack::unpack_main(argc, argv, stdout, stderr); }
