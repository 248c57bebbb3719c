// Every change to a packed file is made in a replacement and committed whole.
//
// pack writing a destination, /A and /R never write into the packed file under its own
// name. The file that is there (the original) is opened and locked, so that no other run
// changes it meanwhile, and stays as it is; the new packed file is built in a hidden
// replacement in the same folder (the host's create_replacement), which is
// packer.destination_file while it is written. When it is complete, it is made durable and
// renamed over the original in one step while the original is still locked (the host's
// commit_replacement); a run that fails, or that has nothing to put there, deletes it, and
// the original is left exactly as it was (a destination that did not exist stays absent).
// After a power cut the destination is its old self or its new one.
#pragma once

#include "platform/common/packer_host.h"

namespace pack::archive {

// Begins the replacement of the destination at path. original is the destination, open and
// locked (0 when there is none: a new packed file). On success packer.destination_file is
// the new, empty replacement and the original is kept in packer.replacement; on failure
// nothing is made, packer.destination_file is the original (or 0), and the code is
// returned.
platform::HostCode begin_replacement(const char* path, platform::FileHandle original);

// Puts the complete replacement in the original's place (or, for a new packed file, into
// the free name) and closes both files. keep_dates: the result takes the original's dates
// (/R); otherwise it keeps its own. On failure the replacement is deleted and the original
// closed as it was; the code is returned for the caller to show.
platform::HostCode commit_destination(bool keep_dates);

// Deletes the replacement and closes the original as it was; when no replacement was
// begun, closes the destination that is open. Nothing when none is.
void discard_destination();

}  // namespace pack::archive
