// Register helpers and line switches, on the mapping the module made.
#include "harness.h"

namespace tessivo_test {
namespace {

class Registers : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        load();
        gpio_ = module_state().gpio;
        ASSERT_NE(gpio_, nullptr);
        kstub_clear_stores();
    }
    void *gpio_ = nullptr;
};

// Function-select words as ten 3-bit fields (bits 30-31 spare).
uint32_t field(uint32_t word, unsigned n) {
    return (word >> (3 * n)) & 7;
}

struct ModifyCase {
    const char *name;
    unsigned offset, shift;
    uint32_t before, mask, value;
    uint32_t want_field;
};

class ModifyWordTest : public Registers, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyWordTest, ChangesOnlyItsField) {
    const ModifyCase &c = GetParam();
    kstub_set_reg(c.offset, c.before);
    tessivo_host_modify_word(gpio_, c.offset, c.shift, c.mask, c.value);

    ASSERT_EQ(stores_since(0).size(), 1u);
    uint32_t after = kstub_reg(c.offset);
    unsigned target = c.shift / 3;
    EXPECT_EQ(field(after, target), c.want_field);
    for (unsigned n = 0; n < 10; n++) {
        if (n != target) {
            EXPECT_EQ(field(after, n), field(c.before, n)) << "field " << n;
        }
    }
    EXPECT_EQ(after >> 30, c.before >> 30) << "spare bits";
}

INSTANTIATE_TEST_SUITE_P(Fields, ModifyWordTest,
                         ::testing::Values(
                             // the three LED lines made outputs over arbitrary neighbours
                             ModifyCase{"red_over_ones", 0x04, 21, 0xffffffff, 7, 1, 1},
                             ModifyCase{"red_over_zeros", 0x04, 21, 0x00000000, 7, 1, 1},
                             ModifyCase{"green_over_pattern", 0x08, 21, 0xa5a5a5a5, 7, 1, 1},
                             ModifyCase{"blue_over_pattern", 0x08, 6, 0x5a5a5a5a, 7, 1, 1},
                             ModifyCase{"blue_over_alt_fn", 0x08, 6, 0x3fffffff, 7, 1, 1},
                             // lowest and highest field, every bit of a field set or cleared
                             ModifyCase{"field0_all", 0x00, 0, 0x12345678, 7, 7, 7},
                             ModifyCase{"field9_clear", 0x00, 27, 0xffffffff, 7, 0, 0},
                             // a value wider than the mask loses its extra bits
                             ModifyCase{"value_beyond_mask", 0x04, 21, 0x00000000, 7, 0xf, 7},
                             // a narrower mask keeps the field's other bits
                             ModifyCase{"narrow_mask", 0x08, 6, 0xffffffff, 1, 0, 6}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Registers, WriteWordStoresShiftedValueOnce) {
    struct {
        unsigned offset, shift;
        uint32_t value, want;
    } cases[] = {
        {0x1c, 0, 0x00020000, 0x00020000},
        {0x28, 0, 0x08000000, 0x08000000},
        {0x28, 17, 1, 0x00020000},
        {0x1c, 31, 1, 0x80000000},
    };
    for (const auto &c : cases) {
        size_t first = kstub_store_count();
        tessivo_host_write_word(gpio_, c.offset, c.shift, c.value);
        EXPECT_EQ(stores_since(first), (std::vector<kstub_store>{{c.offset, c.want}}))
            << "offset " << c.offset << " shift " << c.shift;
    }
}

TEST_F(Registers, ReadWordLoadsWithoutStoring) {
    kstub_set_reg(0x34, 0xdeadbeef);
    EXPECT_EQ(tessivo_host_read_word(gpio_, 0x34), 0xdeadbeefu);
    kstub_set_reg(0x04, 0x00200000);
    EXPECT_EQ(tessivo_host_read_word(gpio_, 0x04), 0x00200000u);
    EXPECT_EQ(kstub_store_count(), 0u);
}

// One store per switch: the channel's own mask to GPSET0 for any non-zero
// flag, to GPCLR0 for 0; the other two lines keep their levels.
TEST_F(Registers, LineSwitchTouchesOnlyItsLine) {
    const int flags[] = {1, 0, 5, -1, 0x100, 0};
    for (int ch = 0; ch < 3; ch++)
        for (bool others_lit : {false, true}) {
            // set the scene through the helpers themselves
            for (int o = 0; o < 3; o++)
                tessivo_host_set_line(tessivo_host_channel(o), o != ch && others_lit);
            for (int flag : flags) {
                size_t first = kstub_store_count();
                tessivo_host_set_line(tessivo_host_channel(ch), flag);
                unsigned reg = flag ? BCM2835_GPSET0 : BCM2835_GPCLR0;
                SCOPED_TRACE(testing::Message()
                             << "channel " << ch << " flag " << flag << " others " << others_lit);
                EXPECT_EQ(stores_since(first), (std::vector<kstub_store>{{reg, kLineMask[ch]}}));
                std::vector<bool> want(3, others_lit);
                want[ch] = flag != 0;
                EXPECT_EQ(lines(), want);
            }
        }
}

} // namespace
} // namespace tessivo_test
