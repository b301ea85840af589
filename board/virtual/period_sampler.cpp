/*
 * Collects GPIO levels, one sample per jiffy in order, into a PWM period that starts at a latch,
 * and turns the count of high jiffies into a digit, intensity or text. A latch discards an
 * unfinished period.
 */
#include "period_sampler.h"

int LedPeriod::high_jiffies(int ch) const {
    int n = 0;
    for (uint32_t w : wave)
        n += (w & kLineMask[size_t(ch)]) != 0;
    return n;
}

char LedPeriod::digit(int ch) const {
    const int t = ticks();
    if (t == 0)
        return '0';
    // Rounds to the nearest half: 3 high of 6 gives (6 + 3) / 6 = 1, and 1 of 6 gives (2 + 3) / 6
    // = 0.
    return char('0' + (2 * high_jiffies(ch) + t / 2) / t);
}

std::string LedPeriod::code() const {
    return {digit(0), digit(1), digit(2)};
}

int LedPeriod::intensity(int ch) const {
    const int t = ticks(), l = high_jiffies(ch);
    if (t == 0 || l == 0)
        return 0;
    if (l == t)
        return 0xff;
    // 1 high of 2 gives (255 + 1) / 2 = 128, or 0x80.
    return (0xff * l + t / 2) / t;
}

std::string LedPeriod::share_text(int ch) const {
    const int t = ticks(), l = high_jiffies(ch);
    if (l == 0)
        return "off";
    if (l == t)
        return "full";
    if (2 * l == t)
        return "half";
    return std::to_string(l) + "/" + std::to_string(t);
}

std::string LedPeriod::describe() const {
    std::string s;
    for (int ch = 0; ch < 3; ch++) {
        if (ch)
            s += ", ";
        s += kChannelName[size_t(ch)];
        s += ' ';
        s += share_text(ch);
    }
    return s;
}

std::string LedPeriod::wave_text(int ch) const {
    std::string s;
    for (uint32_t w : wave)
        s += (w & kLineMask[size_t(ch)]) ? '#' : '.';
    return s;
}

bool PeriodSampler::sample(unsigned long jiffy, uint32_t lines, bool latch, uint64_t now_ns,
                           LedPeriod *done) {
    if (latch) {
        // what came before the first latch is no whole period
        cur_ = LedPeriod();
        cur_.first_jiffy = jiffy;
        open_ = true;
    }
    if (!open_)
        return false;
    cur_.wave.push_back(lines);
    if (cur_.ticks() < length_)
        return false;
    cur_.end_ns = now_ns;
    *done = cur_;
    // Samples after a full period are ignored until the next latch.
    open_ = false;
    return true;
}
