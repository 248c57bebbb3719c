// The program pack: runs the packer on the POSIX host.
#include "pack/cli/packer_entry.h"
#include "platform/common/posix_host.h"

int main(int argc, char** argv) {
  platform::set_host(platform::posix_packer_host());
  return pack::cli::pack_main(argc, argv);
}
