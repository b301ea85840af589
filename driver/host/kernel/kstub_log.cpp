// The kernel log: printk with its level prefixes and continuations.
#include "kstub_internal.h"

using namespace kstub;

namespace {

struct LogEntry {
    int level;
    std::string text;
};

struct Log {
    std::vector<LogEntry> entries;
    kstub_log_fn fn = nullptr;
    void *ctx = nullptr;
};

} // namespace

namespace kstub {

void reset_log() {
    Guarded<Log>::reset();
}

} // namespace kstub

extern "C" {

int printk(const char *fmt, ...) {
    int level = -1;
    bool cont = false;
    // A level prefix is the byte 1 and one character: "\0014hot" is logged as "hot" at level 4,
    // and 'c' marks a continuation. Testing fmt[1] keeps the skip of two from passing the end of
    // the string.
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

    auto g = Guarded<Log>::lock();
    trace("printk");
    // A continuation joins the last entry only while that line is still open, that is, not empty
    // and not ended by a line feed. Otherwise it starts an entry of its own at the default level.
    bool joined = cont && !g->entries.empty() && !g->entries.back().text.empty() &&
                  g->entries.back().text.back() != '\n';
    if (joined) {
        g->entries.back().text += text;
        // The observer gets the level of the line being continued, but only the newly added text.
        level = g->entries.back().level;
    } else {
        if (level < 0)
            level = 4; // MESSAGE_LOGLEVEL_DEFAULT
        g->entries.push_back({level, text});
    }
    // Copied out so that the observer runs after the unlock and can use the log itself.
    kstub_log_fn fn = g->fn;
    void *ctx = g->ctx;
    g.unlock();
    if (fn)
        fn(ctx, level, text.c_str());
    return int(text.size());
}

size_t kstub_log_count(void) {
    auto g = Guarded<Log>::lock();
    return g->entries.size();
}

int kstub_log_level(size_t i) {
    auto g = Guarded<Log>::lock();
    return i < g->entries.size() ? g->entries[i].level : -1;
}

long kstub_log_text(size_t i, char *buf, size_t size) {
    auto g = Guarded<Log>::lock();
    return i < g->entries.size() ? copy_out(g->entries[i].text, buf, size) : -1;
}

void kstub_clear_log(void) {
    auto g = Guarded<Log>::lock();
    g->entries.clear();
}

void kstub_set_log_observer(kstub_log_fn fn, void *ctx) {
    auto g = Guarded<Log>::lock();
    g->fn = fn;
    g->ctx = ctx;
}

} // extern "C"
