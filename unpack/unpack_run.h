// One run of unpack: list, test or restore the members of one packed file.
#pragma once

#include <cstdio>

#include "unpack/unpack_options.h"
#include "unpack/unpack_state.h"

namespace unpack {

// Runs the options: results go to out, messages ("unpack: ...") to err. Files are read and
// written through platform::restore_service(). Returns the exit status (kUnpack*).
int run_unpack(const UnpackOptions& options, std::FILE* out, std::FILE* err);

// The whole program: parses argv, shows the help or version, runs.
int unpack_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace unpack
