#include "core_wiperecorder.h"

#include <algorithm>
#include <atomic>

#include "txvbuffer.h"

namespace {

std::atomic<txvtest::WipeRecorder*> g_recorder{nullptr};

}  // namespace

extern "C" void txv_wipe_observer(const void* data, std::size_t length) {
    if (auto* recorder = g_recorder.load()) recorder->record(data, length);
}

namespace txvtest {

WipeRecorder::WipeRecorder() { g_recorder.store(this); }

WipeRecorder::~WipeRecorder() { g_recorder.store(nullptr); }

void WipeRecorder::record(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const bool zero = std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
    const std::lock_guard<std::mutex> lock(mutex_);
    wipes_.push_back({reinterpret_cast<std::uintptr_t>(data), length, zero});
}

bool WipeRecorder::wiped(std::uintptr_t address, std::size_t length) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(wipes_.begin(), wipes_.end(), [&](const Wipe& w) {
        return w.zero && w.address <= address && address + length <= w.address + w.length;
    });
}

std::size_t WipeRecorder::count() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return wipes_.size();
}

}  // namespace txvtest
