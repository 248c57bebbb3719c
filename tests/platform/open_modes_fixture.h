// The open modes that the host tests open files with, as the packer opens them: a source
// shared with readers or alone, a new destination, and an existing one that /A or /R update.
#pragma once

#include "platform/common/packer_host.h"

namespace platform::open_modes {

constexpr OpenMode kReadShared{IfExists::open, IfMissing::fail, Access::read,
                               Sharing::others_may_read, true};
constexpr OpenMode kReadAlone{IfExists::open, IfMissing::fail, Access::read,
                              Sharing::others_may_nothing, true};
constexpr OpenMode kPackDestination{IfExists::replace, IfMissing::create, Access::write,
                                    Sharing::others_may_nothing, true};
constexpr OpenMode kAddDestination{IfExists::open, IfMissing::fail, Access::read_write,
                                   Sharing::others_may_nothing, true};

}  // namespace platform::open_modes
