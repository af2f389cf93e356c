#pragma once

#include <talyx/testing/async_support.hpp>

namespace talyx::runtime::async::testing {
using namespace talyx::testing;
}  // namespace talyx::runtime::async::testing
