// Tests of the text layer on a fresh in-memory host: the host is installed before each test
// and the state that Reset clears (the message buffers, the text tables) is cleared before
// and after it.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/memory_host.h"
#include "platform/common/packer_host.h"

namespace pack::text::testing {

template <void (*Reset)()>
class OnMemoryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_host(memory.services());
    Reset();
  }
  void TearDown() override { Reset(); }

  platform::MemoryHost memory;
};

}  // namespace pack::text::testing
