// Module load and unload: messages, order of steps, failure points.
#include "harness.h"

namespace tessivo_test {
namespace {

class Load : public KernelTest {};

TEST_F(Load, Smoke)
{
    load();
    EXPECT_TRUE(kstub_node("tessivo", nullptr));
    for (auto &l : kernel_log())
        std::cout << l << "\n";
}

}  // namespace
}  // namespace tessivo_test
