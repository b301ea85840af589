// The kernel log: printk with its level prefixes and continuations.
#include "kstub_internal.h"

using namespace kstub;

namespace {

struct LogEntry {
    int level;
    std::string text;
};

struct Log {
    std::mutex mu;
    std::vector<LogEntry> entries;
    kstub_log_fn fn = nullptr;
    void *ctx = nullptr;
};

Log &lg() {
    static Log g;
    return g;
}

} // namespace

namespace kstub {

void reset_log() {
    Log &g = lg();
    Lock l(g.mu);
    g.entries.clear();
    g.fn = nullptr;
}

} // namespace kstub

extern "C" {

int printk(const char *fmt, ...) {
    int level = -1;
    bool cont = false;
    if (fmt[0] == '\001' && fmt[1]) {
        if (fmt[1] >= '0' && fmt[1] <= '7')
            level = fmt[1] - '0';
        else if (fmt[1] == 'c')
            cont = true;
        fmt += 2;
    }
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);

    Log &g = lg();
    Lock l(g.mu);
    trace("printk");
    bool joined = cont && !g.entries.empty() && !g.entries.back().text.empty() &&
                  g.entries.back().text.back() != '\n';
    if (joined) {
        g.entries.back().text += text;
        level = g.entries.back().level;
    } else {
        if (level < 0)
            level = 4; // MESSAGE_LOGLEVEL_DEFAULT
        g.entries.push_back({level, text});
    }
    kstub_log_fn fn = g.fn;
    void *ctx = g.ctx;
    l.unlock();
    if (fn)
        fn(ctx, level, text.c_str());
    return int(text.size());
}

size_t kstub_log_count(void) {
    Log &g = lg();
    Lock l(g.mu);
    return g.entries.size();
}

int kstub_log_level(size_t i) {
    Log &g = lg();
    Lock l(g.mu);
    return i < g.entries.size() ? g.entries[i].level : -1;
}

long kstub_log_text(size_t i, char *buf, size_t size) {
    Log &g = lg();
    Lock l(g.mu);
    return i < g.entries.size() ? copy_out(g.entries[i].text, buf, size) : -1;
}

void kstub_clear_log(void) {
    Log &g = lg();
    Lock l(g.mu);
    g.entries.clear();
}

void kstub_set_log_observer(kstub_log_fn fn, void *ctx) {
    Log &g = lg();
    Lock l(g.mu);
    g.fn = fn;
    g.ctx = ctx;
}

} // extern "C"
