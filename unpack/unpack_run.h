// One run of unpack: list, test or restore the members of one packed file.
#pragma once

#include <cstdio>

#include "unpack/unpack_options.h"

namespace unpack {

// Exit statuses.
inline constexpr int kUnpackOk = 0;          // every member listed, tested or restored
inline constexpr int kUnpackMemberFailed = 1;  // a member damaged, refused or not restored
inline constexpr int kUnpackUnusable = 2;    // a usage error, or the packed file unreadable

// Runs the options: results go to out, messages ("unpack: ...") to err. Files are read and
// written through platform::restore_service(). Returns the exit status.
int run_unpack(const UnpackOptions& options, std::FILE* out, std::FILE* err);

// The whole program: parses argv, shows the help or version, runs.
int unpack_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace unpack
