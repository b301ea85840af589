/*
 * Holds the demo's colour sequences and tick speeds as constant tables. demoTable() picks a
 * sequence by mode, and demoEntry() reads one code from it at a stage that the caller owns and
 * advances; nothing here remembers a position between calls.
 */
#include "demo.h"

namespace tessivo {

namespace {

// N is deduced from the array, so the stored size cannot drift from the number of codes. The
// result keeps a pointer to the array, which therefore needs static storage.
template <std::size_t N>
constexpr DemoTable table(std::int32_t mode, const char *name, const char *const (&codes)[N]) {
    return {mode, name, codes, std::int32_t(N)};
}

const char *const kTable27[] = {"100", "200", "211", "010", "020", "121", "001", "002", "112",
                                "110", "220", "221", "011", "022", "122", "101", "202", "212",
                                "000", "111", "222", "120", "021", "210", "012", "102", "201"};
const char *const kTable8[] = {"200", "020", "002", "220", "022", "202", "222", "000"};
const char *const kTableHigh[] = {"211", "221", "121", "122", "112", "212"};
const char *const kTableMid[] = {"200", "210", "220", "120", "020", "021",
                                 "022", "012", "002", "102", "202", "201"};
const char *const kTableLow[] = {"100", "110", "010", "011", "001", "101"};
// Six groups of five codes, each climbing from a dark colour to a light one and back: 100, 200,
// 211, 200, 100.
const char *const kTablePeakWave[] = {"100", "200", "211", "200", "100", "110", "220", "221",
                                      "220", "110", "010", "020", "121", "020", "010", "011",
                                      "022", "122", "022", "011", "001", "002", "112", "002",
                                      "001", "101", "202", "212", "202", "101"};
const char *const kTableRB[] = {"100", "200", "100", "001", "002", "001"};

} // namespace

// clang-format off
const std::array<DemoTable, 7> kDemoTables = {{
    table(kMode27, "27", kTable27),
    table(kMode8, "8", kTable8),
    table(kModeHigh, "high", kTableHigh),
    table(kModeMid, "mid", kTableMid),
    table(kModeLow, "low", kTableLow),
    table(kModePeakWave, "peak-wave", kTablePeakWave),
    table(kModeRedBlue, "red-blue", kTableRB),
}};
// clang-format on

const DemoTable *demoTable(std::int32_t mode) {
    // Matches on the mode field because a mode is not an index: kModeHigh is 3, but its table
    // stands at index 2.
    for (const DemoTable &table : kDemoTables)
        if (table.mode == mode)
            return &table;
    return nullptr;
}

const std::array<DemoSpeed, 3> kDemoSpeeds = {{{"slow", 1000}, {"moderate", 300}, {"fast", 100}}};

const char *demoEntry(const DemoTable &table, std::int32_t &stage) {
    // The stage is a reference, so the wrap reaches the caller: with six entries, stage 6 becomes
    // 0 and the caller's next step leads to 1.
    if (stage > table.size - 1 || stage < 0)
        stage = 0;
    return table.codes[stage];
}

} // namespace tessivo
