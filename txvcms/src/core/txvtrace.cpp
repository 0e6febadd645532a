/*
 * Filters trace records by component and level, then passes each one that remains to a sink while
 * holding sinkMutex_. With no sink set, the record goes to standard error as one line. Both write
 * overloads return 1 for a record handed on and 0 for one filtered out or lost to an exception.
 */
#include "txvtrace.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "txvplatform.h"

namespace {

// Constant-initialised and trivially destructible, so the trace works before any dynamic
// initialiser has run and after every static destructor.
constinit TXVTrace g_defaultTrace;
static_assert(std::is_trivially_destructible_v<TXVTrace>, "the default trace must outlive every user");

// One line per record: "txv <pid>/<tid> <component> <level> [<file>:<line> ]<text>". Line breaks in
// the text become blanks, so a record never spans lines.
void writeToStandardError(void*, const TXVTrace::Record& record) {
    // The longest head takes 55 characters: 11 for a signed pid, 20 for the tid, 8 for each mask
    // and 8 of fixed text.
    char head[96];
    std::snprintf(head, sizeof head, "txv %d/%llu %08x %08x ", txv_getpid(),
                  static_cast<unsigned long long>(txv_gettid()), record.component, record.level);
    std::string line(head);
    if (record.file != nullptr)
        line.append(record.file).append(":").append(std::to_string(record.line)).append(" ");
    const std::size_t textStart = line.size();
    line.append(record.text, record.length);
    for (std::size_t i = textStart; i < line.size(); ++i) {
        if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line.push_back('\n');
    // A single call keeps the record whole, since stdio locks the stream for each call.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

constinit TXVTrace* TXVTrace::s_defaultTracePtr = &g_defaultTrace;

void TXVTrace::enable(unsigned int componentMask, unsigned int levelMask) {
    componentMask_.store(componentMask, std::memory_order_relaxed);
    levelMask_.store(levelMask, std::memory_order_relaxed);
    on_.store(1, std::memory_order_relaxed);
}

void TXVTrace::setSink(Sink sink, void* context) {
    // write() holds this mutex while the sink runs, so once setSink returns the old sink is no
    // longer running. A sink must not call setSink on the same trace: the mutex is not recursive.
    const std::lock_guard<std::mutex> lock(sinkMutex_);
    sink_ = sink;
    sinkContext_ = context;
}

int TXVTrace::write(unsigned int component, const char* file, unsigned long line, unsigned int level,
                    const char* text, std::size_t length) noexcept {
    if (!wouldWrite(component, level)) return 0;
    if (text == nullptr) length = 0;
    const Record record{component, file, line, level, text != nullptr ? text : "", length};
    try {
        const std::lock_guard<std::mutex> lock(sinkMutex_);
        if (sink_ != nullptr) {
            sink_(sinkContext_, record);
        } else {
            writeToStandardError(nullptr, record);
        }
    } catch (...) {
        // The function is noexcept, so an exception from the sink or from building the line would
        // end the process if it got out.
        return 0;
    }
    return 1;
}

int TXVTrace::write(const char* file, unsigned long line, unsigned int component, unsigned int level,
                    const std::ostringstream& text) noexcept {
    if (!wouldWrite(component, level)) return 0;
    const std::string_view content = text.view();
    return write(component, file, line, level, content.data(), content.size());
}
